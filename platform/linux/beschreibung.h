#pragma once

#include "platform/linux/datentraeger.h"

#include <QVariantMap>

// The property-list dictionaries diskutil prints, with the keys and types
// that macOS uses.
namespace Ersatz {

QVariantMap ganzeInfo(const Datentraeger& d);
QVariantMap volumeInfo(const Datentraeger& d, const Volume& v);
QVariantMap listenEintrag(const Datentraeger& d);

} // namespace Ersatz
