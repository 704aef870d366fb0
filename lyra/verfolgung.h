#pragma once

#include "core/core.h"

#include <QString>

namespace Lyra {

// Follows the board's own installation from its status reports until it is
// finished, stalls, leaves USB or the time runs out; the result to show.
// `beitritt` is the join code left on the board, or ""; `geholt` when the
// dashboard handed it out for this box rather than it being typed. Throws
// "Abgebrochen." and the text for a board the server rejected.
Ergebnis verfolgeInstallation(Stand& stand, const QString& adb, const QString& serie,
                              const QString& beitritt, bool geholt, const Takt& takt);

} // namespace Lyra
