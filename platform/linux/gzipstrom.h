#pragma once

#include <QString>

namespace Ersatz {

// Decompresses the gzip file `quelle` into the
// descriptor `ziel`; concatenated members are one stream, as with gunzip.
// Returns 0, or 2 when bytes after the last member were ignored. Throws
// TFFehler for input that is not gzip, is corrupt or ends early, and for a
// failed write; whatever was decoded before that has been written.
int entpackeGzip(const QString& quelle, int ziel);
// The same for what comes in on the open descriptor `eingang`.
int entpackeGzip(int eingang, int ziel);

} // namespace Ersatz
