#pragma once

#include "platform/fd.h"

#include <string>

namespace Ersatz {

// open(2), close-on-exec; the result may be closed (check offen(), then errno).
Fd oeffne(const std::string& pfad, int flags, unsigned modus = 0);

} // namespace Ersatz
