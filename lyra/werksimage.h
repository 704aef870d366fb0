#pragma once

#include "core/core.h"

#include <QJsonObject>
#include <QString>

namespace Lyra {

// The factory image as the device entry lists it.
struct WerksImage {
    QJsonObject eintrag; // file entry of the compressed image
    QString sha;         // SHA-256 of the raw image, lower case
    qint64 groesse = 0;  // bytes of the raw image
    QString titel;
};

// Reads the entry's "image"; throws when its hash or size is unusable.
WerksImage werksImage(const QJsonObject& image);

// The path of the raw image in the cache, proven by its hash: the one there,
// or else the compressed image fetched and unpacked anew.
QString rohesWerksImage(Stand& stand, const WerksImage& image, const QString& basis,
                        const Takt& takt);

} // namespace Lyra
