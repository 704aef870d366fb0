#pragma once

#include "platform/linux/datentraeger.h"

#include <string>

namespace Ersatz {

// Our mount points live here, one folder per volume, removed after unmounting.
std::string einhaengeOrdner();

// Mounts one FAT volume and returns its mount point: as root with mount(2),
// through fusefat where the kernel has no FAT driver; as a normal user
// through udisks. Throws Fehler.
std::string haengeEin(const Volume& v, bool nurLesen);

// Whether diskutil mounts volumes of this file system (as macOS would).
bool einhaengbar(const Volume& v);

} // namespace Ersatz
