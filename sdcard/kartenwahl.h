#pragma once

#include "core/core.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

// Choosing the disks that may be offered as cards, from what diskutil and
// hdiutil report. Pure functions over their property lists.
namespace Kartenwahl {

struct Auswahl {
    double minGB = 4;
    double maxGB = 128;
    bool auchVirtuell = false;
    QSet<QString> system;     // disks of the running system, never offered
    QSet<QString> testabbild; // disks of the test image
};

using InfoAbfrage = std::function<std::optional<QVariantMap>(const QString& disk)>;

// `liste` is the output of `diskutil list -plist`, `info` answers `diskutil info -plist DISK`.
QList<Medium> waehle(const QVariantMap& liste, const InfoAbfrage& info, const Auswahl& auswahl);

// Whole disks of the attached image whose backing file is `testabbild`, from `hdiutil info -plist`.
QSet<QString> testabbildDisks(const QVariantMap& hdiutilInfo, const QString& testabbild);

} // namespace Kartenwahl
