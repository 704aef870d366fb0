#pragma once

#include "platform/linux/datentraeger.h"

namespace Ersatz {

// Unmounts every mount of the disk and its partitions, the latest first.
// Throws Fehler naming each mount that stayed.
void haengeAlleAus(const Datentraeger& d, bool erzwingen);

} // namespace Ersatz
