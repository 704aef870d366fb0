#pragma once

// The lowest layer: the job status, outside programs, settings, values that
// every subsystem shares, and the join-code and WLAN checks.

#include "core/dateisperre.h"
#include "core/datum.h"
#include "core/einstellungen.h"
#include "core/ergebnis.h"
#include "core/fd.h"
#include "core/fehler.h"
#include "core/ganzzahl.h"
#include "core/kindprozess.h"
#include "core/konstanten.h"
#include "core/medium.h"
#include "core/rand.h"
#include "core/sha256.h"
#include "core/stand.h"
#include "core/steuerzeichen.h"
#include "core/takt.h"
#include "core/wlandaten.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QNetworkAccessManager;

namespace Kern {

// ---- outside programs ----

struct ProzessErgebnis {
    int code = 0;
    QString aus;
    QString fehler;
};

struct LiveErgebnis {
    int code = 0;
    QString aus;
};

// The same run with the output as the bytes the program wrote.
struct RohErgebnis {
    int code = 0;
    QByteArray aus;
    QByteArray fehler;
};

ProzessErgebnis prozess(const QString& programm, const QStringList& argumente,
                        double zeitgrenze = 60, bool ohneAusgabe = false, const Takt& takt = {});
// The same run, which the job's cancel ends: the program is asked to end (and
// killed with its group after the grace period) and the call throws "Abgebrochen.".
ProzessErgebnis prozess(const QString& programm, const QStringList& argumente, double zeitgrenze,
                        const Stand& stand, const Takt& takt = {});
RohErgebnis prozessRoh(const QString& programm, const QStringList& argumente,
                       double zeitgrenze = 60, bool ohneAusgabe = false, const Takt& takt = {});
LiveErgebnis prozessLive(const QString& programm, const QStringList& argumente, double zeitgrenze,
                         Stand& stand, const std::function<void(const QString&)>& zeile,
                         const Takt& takt = {});
// The top-level dictionary a tool prints as a property list (XML or binary).
std::optional<QVariantMap> plist(const QString& programm, const QStringList& argumente);
std::optional<QVariantMap> plistLesen(const QByteArray& daten);

// ---- log, data folder, HTTP requests, value helpers ----

void protokollDatei(const QString& zeile);
// The same for a line that already is a log line (`protokollZeile`), as `Stand` writes it.
void protokollAnhaengen(const QString& logZeile);
QString ordner(const QString& unterordner = {});
// A request to `url` that names our user agent, keeps nothing in a cache and
// also trusts the certificates named by SSL_CERT_FILE and SSL_CERT_DIR.
QNetworkRequest webAnfrage(const QUrl& url);
// A fresh access manager for one exchange, going through the system's proxy.
// Every request of the program goes out through these two.
std::unique_ptr<QNetworkAccessManager> webZugang();
QString groesse(double bytes);
QString hex(QByteArrayView bytes);

// Typed read of a loosely typed dictionary value: present only when the value
// is a dictionary holding the key with a value of exactly that type.
template <typename T> std::optional<T> feld(const QJsonValue& wert, const QString& schluessel);
template <typename T> std::optional<T> feld(const QVariant& wert, const QString& schluessel);
double zahl(const QJsonValue& wert, const QString& schluessel, double standard = 0);
double zahl(const QVariant& wert, const QString& schluessel, double standard = 0);
// A JSON dictionary converts to both kinds of value; these pick the JSON reading.
template <typename T> std::optional<T> feld(const QJsonObject& wert, const QString& schluessel) {
    return feld<T>(QJsonValue(wert), schluessel);
}
inline double zahl(const QJsonObject& wert, const QString& schluessel, double standard = 0) {
    return zahl(QJsonValue(wert), schluessel, standard);
}

// ---- join code and WLAN credentials ----

// What the user typed, normalised: "" for no code, nothing when it is not a
// code of the alphabet (A to Z without I and O, 2 to 9) in 6 or 10 symbols.
std::optional<QString> code(const QString& eingabe);
// Whether a code may be written onto a Lyra: 6 to 10 of A to Z and 2 to 9.
// Looser than `code` on purpose (a code the dashboard hands out is taken as
// it comes); what it guarantees is a shell line free of shell characters.
bool codeFuerLyra(const QString& beitritt);
std::optional<QString> wlanFehler(const QString& name, const QString& passwort);
QString wlanConfig(const QString& name, const QString& passwort);

// ---- template definitions ----

template <typename T> std::optional<T> feld(const QJsonValue& wert, const QString& schluessel) {
    if (!wert.isObject()) return std::nullopt;
    const QJsonValue v = wert.toObject().value(schluessel);
    if constexpr (std::is_same_v<T, QString>) {
        if (v.isString()) return v.toString();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.isBool()) return v.toBool();
    } else if constexpr (std::is_same_v<T, QJsonObject>) {
        if (v.isObject()) return v.toObject();
    } else if constexpr (std::is_same_v<T, QJsonArray>) {
        if (v.isArray()) return v.toArray();
    } else {
        static_assert(std::is_same_v<T, QString>, "feld: unsupported type");
    }
    return std::nullopt;
}

template <typename T> std::optional<T> feld(const QVariant& wert, const QString& schluessel) {
    if (wert.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap eintraege = wert.toMap();
    const auto it = eintraege.constFind(schluessel);
    if (it == eintraege.cend() || it->typeId() != QMetaType::fromType<T>().id())
        return std::nullopt;
    return it->template value<T>();
}

} // namespace Kern
