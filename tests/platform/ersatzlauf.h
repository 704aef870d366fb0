#pragma once

#include "core/core.h"

#include <QVariantMap>

// The stand-ins of the build, run and read the way the program does.

inline Kern::RohErgebnis ersatz(const QString& name, const QStringList& argumente) {
    return Kern::prozessRoh(QStringLiteral(TORVI_STANDINS "/") + name, argumente, 60);
}

// The dictionary a stand-in printed; on failure one entry "Fehler" with its
// standard error.
inline QVariantMap plist(const QString& name, const QStringList& argumente) {
    const auto lauf = ersatz(name, argumente);
    if (lauf.code != 0) return {{QStringLiteral("Fehler"), QString::fromUtf8(lauf.fehler)}};
    return Kern::plistLesen(lauf.aus).value_or(QVariantMap{});
}

inline QVariantMap info(const QString& ziel) {
    return plist(QStringLiteral("diskutil"),
                 {QStringLiteral("info"), QStringLiteral("-plist"), ziel});
}
