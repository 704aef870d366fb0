#pragma once

#include "core/fd.h"

#include <QString>

namespace Ersatz {

// open(2) of a path given as text, close-on-exec; the result may be closed
// (check offen()).
Fd oeffne(const QString& pfad, int flags, unsigned modus = 0);

} // namespace Ersatz
