/*
 * Supplies the download sources, the tool API address and a numeric threshold. The accessors cache
 * their value in function statics, while the two parsing functions keep no state and can be called
 * with any input.
 */
#include "core/konstanten.h"

#include "core/einstellungen.h"

#include <QByteArray>
#include <charconv>

namespace {

constexpr char API_SERVER[] = "https://api.torvi-energie.de";
constexpr qint64 TEILE_AB_STANDARD = 33554432;

} // namespace

const QStringList& TF_QUELLEN() {
    static const QStringList quellen{
        QStringLiteral("https://update.torvi-energie.de/flash/"),
        QString::fromLatin1(API_SERVER) + QStringLiteral("/pi-releases/flash/"),
        QStringLiteral("https://download.torvi.at/pi-releases/flash/"),
    };
    return quellen;
}

const QString& TF_WERKZEUG_API() {
    static const QString api = werkzeugApiAus(Einstellungen::api());
    return api;
}

qint64 TF_TEILE_AB() {
    static const qint64 ab = teileAbAus(Einstellungen::teileAb());
    return ab;
}

QString werkzeugApiAus(const std::optional<QByteArray>& wert) {
    // A set variable wins even when it is empty; `teileAbAus` treats empty as unset.
    if (wert) return QString::fromUtf8(*wert);
    return QString::fromLatin1(API_SERVER) + QStringLiteral("/functions/v1/werkzeug/");
}

qint64 teileAbAus(const std::optional<QByteArray>& wert) {
    if (!wert || wert->isEmpty()) return TEILE_AB_STANDARD;
    const char* anfang = wert->constData();
    const char* ende = anfang + wert->size();
    const bool negativ = *anfang == '-';
    // from_chars rejects a leading plus, so "+8" is parsed from the 8 onwards.
    if (*anfang == '+' || *anfang == '-') ++anfang;
    // from_chars alone would accept a second sign after ours, and blanks never.
    if (anfang == ende || *anfang < '0' || *anfang > '9') return TEILE_AB_STANDARD;
    // Parsing with the sign included keeps the most negative value representable.
    const char* zahlAnfang = negativ ? anfang - 1 : anfang;
    qint64 zahl = 0;
    const auto [rest, fehler] = std::from_chars(zahlAnfang, ende, zahl);
    // The whole text must be a number that fits: "12k" leaves a rest and a 20-digit value
    // overflows, so both give the default.
    if (fehler != std::errc() || rest != ende) return TEILE_AB_STANDARD;
    return zahl;
}
