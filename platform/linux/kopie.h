#pragma once

#include <QString>

namespace Ersatz {

// Copies `quelle` to `ziel` the way ditto does: a folder's content is merged
// into `ziel` (created when missing), keeping modes, times and symbolic links
// as links; a single file becomes `ziel`, or goes into it when `ziel` is a
// folder. Throws TFFehler.
void kopiere(const QString& quelle, const QString& ziel);

} // namespace Ersatz
