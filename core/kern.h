#pragma once

// All operations of the program, as free functions of one namespace. Each is
// implemented in the folder of the subsystem that owns it.

#include "core/ergebnis.h"
#include "core/fehler.h"
#include "core/konstanten.h"
#include "core/stand.h"
#include "core/takt.h"
#include "dashboard/verbindung.h"
#include "sdcard/medium.h"
#include "sdcard/wlandaten.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <type_traits>

namespace Kern {

// ---- core: outside programs (process runner) ----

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
                        double zeitgrenze = 60, bool ohneAusgabe = false);
RohErgebnis prozessRoh(const QString& programm, const QStringList& argumente,
                       double zeitgrenze = 60, bool ohneAusgabe = false);
LiveErgebnis prozessLive(const QString& programm, const QStringList& argumente, double zeitgrenze,
                         Stand& stand, const std::function<void(const QString&)>& zeile);
// The top-level dictionary a tool prints as a property list (XML or binary).
std::optional<QVariantMap> plist(const QString& programm, const QStringList& argumente);
std::optional<QVariantMap> plistLesen(const QByteArray& daten);

// ---- core: log, data folder, value helpers ----

void protokollDatei(const QString& zeile);
QString ordner(const QString& unterordner = {});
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

// ---- download: device list, engine, cache, cleanup ----

struct Geraeteliste {
    QJsonObject liste;
    QString basis;
};

QStringList quellen();
bool istNetz(const QString& adresse);
QByteArray bytes(const QString& adresse, double zeitgrenze = 20);
Geraeteliste manifest();
QString adresse(const QJsonValue& eintrag, const QString& basis);
void abrufen(Stand& stand, const QString& adresse, const QString& ziel, qint64 groesse,
             const QString& titel, const Takt& takt = {});
QString datei(Stand& stand, const QJsonValue& eintrag, const QString& basis, const QString& name,
              const QString& endung = {}, const Takt& takt = {});
QString werkzeug(Stand& stand, const QJsonValue& eintrag, const QString& basis, const QString& name,
                 const Takt& takt = {});
QString sha256(const QString& datei, Stand* stand = nullptr, const QString& titel = {});
qint64 aufraeumen(const QJsonObject& liste);

// ---- sdcard: discovery, raw access, decompression, write and verify ----

QList<Medium> medien(double minGB = 4, double maxGB = 128, bool auchVirtuell = false);
QSet<QString> startDatentraeger();
QSet<QString> hdiutilAbbilder();

int roh(const QString& disk);
void schreibeGanz(int fd, const void* daten, qsizetype anzahl, qint64 versatz);
qsizetype lieseGanz(int fd, void* daten, qsizetype anzahl, qint64 versatz);

// The read end of a stream of decompressed bytes; `ende` is called exactly once.
struct Strom {
    int fd = -1;
    std::function<void()> ende;
};
Strom entpackStrom(const QString& datei);

struct Stoerung {
    QString art;
    qint64 ab = 0;
    bool wechselnd() const { return art == QStringLiteral("wechselnd"); }
};
std::optional<Stoerung> stoerung(bool aktiv);
std::optional<QString> schreibeImage(Stand& stand, const QString& datei, int fd,
                                     const QString& sha256Roh, qint64 groesseRoh,
                                     const std::optional<Stoerung>& stoerung);

// ---- sdcard: join code, WLAN, boot partition, the SD job ----

std::optional<QString> code(const QString& eingabe);
std::optional<QString> wlanFehler(const QString& name, const QString& passwort);
QString wlanConfig(const QString& name, const QString& passwort);
QString startpartition(const QString& disk, const Takt& takt = {});
void kartenCode(Stand& stand, const QString& disk, const QString& code, const Takt& takt = {});
void kartenWlan(Stand& stand, const QString& disk, const QString& name, const QString& passwort,
                const Takt& takt = {});
void sdAuftrag(Stand& stand, const QJsonObject& geraet, const QString& basis, const Medium& medium,
               bool auchVirtuell, const QString& code, const std::optional<WlanDaten>& wlan,
               const std::optional<QString>& werkzeugToken, const Takt& takt = {});

// ---- dashboard: tool API and stored connection ----

QJsonObject werkzeugApi(const QString& endpunkt, const QJsonObject& inhalt);
QString boxCode(Stand& stand, const QString& token);
QString verbindungsDatei();
std::optional<Verbindung> verbindungLesen();
void verbindungSpeichern(const QString& token, const std::optional<QString>& betrieb);
void verbindungLoeschen();

// ---- cli: the one entry to all jobs ----

void auftrag(Stand& stand, const QJsonObject& geraet, const QJsonObject& liste,
             const QString& basis, const std::optional<Medium>& medium, const QString& code,
             bool auchVirtuell = false, bool werkszustand = false,
             const std::optional<WlanDaten>& wlan = {},
             const std::optional<QString>& werkzeugToken = {}, const Takt& takt = {});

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
    const QVariantMap karte = wert.toMap();
    const auto it = karte.constFind(schluessel);
    if (it == karte.cend() || it->typeId() != QMetaType::fromType<T>().id()) return std::nullopt;
    return it->template value<T>();
}

} // namespace Kern
