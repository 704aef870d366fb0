#include "core/core.h"

#include <QLocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Rounds half to even on the exact binary value (the C library's rounding),
// which QLocale's own formatting does not promise.
double gerundet(double wert, int stellen) {
    char puffer[64];
    std::snprintf(puffer, sizeof puffer, "%.*f", stellen, wert);
    return std::strtod(puffer, nullptr);
}

} // namespace

QString Kern::groesse(double bytes) {
    const QLocale ort(QStringLiteral("de_AT"));
    if (!std::isfinite(bytes)) return QString();
    if (bytes >= 1073741824.0)
        return ort.toString(gerundet(bytes / 1073741824.0, 1), 'f', 1) + QStringLiteral(" GB");
    return ort.toString(gerundet(bytes / 1048576.0, 0), 'f', 0) + QStringLiteral(" MB");
}

QString Kern::hex(QByteArrayView bytes) {
    return QString::fromLatin1(QByteArray(bytes.data(), bytes.size()).toHex());
}

double Kern::zahl(const QJsonValue& wert, const QString& schluessel, double standard) {
    if (!wert.isObject()) return standard;
    const QJsonValue v = wert.toObject().value(schluessel);
    if (v.isDouble()) return v.toDouble();
    if (v.isBool()) return v.toBool() ? 1 : 0;
    return standard;
}

double Kern::zahl(const QVariant& wert, const QString& schluessel, double standard) {
    if (wert.typeId() != QMetaType::QVariantMap) return standard;
    const QVariant v = wert.toMap().value(schluessel);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return v.toDouble();
    default:
        return standard;
    }
}
