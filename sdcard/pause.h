#pragma once

#include "core/core.h"

namespace Karte {

// Waits the given seconds in short slices; throws "Abgebrochen." as soon as
// the job is cancelled, also before the first slice.
void pause(const Stand& stand, double sekunden);

} // namespace Karte
