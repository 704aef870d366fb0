#pragma once

#include "platform/linux/datentraeger.h"
#include "platform/linux/plistausgabe.h"

// The property-list dictionaries diskutil prints, with the keys and types
// that macOS uses.
namespace Ersatz {

PlistWert ganzeInfo(const Datentraeger& d);
PlistWert volumeInfo(const Datentraeger& d, const Volume& v);
PlistWert listenEintrag(const Datentraeger& d);

} // namespace Ersatz
