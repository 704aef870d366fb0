#pragma once

#include <QString>
#include <QtGlobal>

// Writing received data into a partial download file.
namespace Schreiben {

// Writes all `anzahl` bytes, at `versatz` when it is not negative (positional,
// no shared file position) or else at the current position. Repeats writes
// interrupted by a signal and continues after short ones. Returns 0 or errno.
int alles(int fd, const char* daten, qint64 anzahl, qint64 versatz = -1);

// The sentence for a failed write: a full disk names the space needed.
QString fehler(int fehlerNummer, qint64 groesse);

} // namespace Schreiben
