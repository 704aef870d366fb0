#pragma once

#include <QString>

namespace Ersatz {

// Unpacks the zip archive into `ziel` (created when missing). Executable bits
// stay; set-user-ID bits and owners do not. An archive with an absolute path,
// a ".." step, or a link that leads out of `ziel` is refused before anything
// is written. Throws TFFehler.
void auspacken(const QString& archiv, const QString& ziel);

} // namespace Ersatz
