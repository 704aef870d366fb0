#pragma once

#include "platform/linux/plistausgabe.h"

namespace Ersatz {

// What hdiutil info -plist prints: under "images" every attached disk image
// (a loop device with a backing file) with its file, its whole-disk and
// partition entries and whether it is writable.
PlistWert abbildListe();

} // namespace Ersatz
