#pragma once

// The device list, the download engine, the verified cache and its cleanup.

#include "core/core.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace Kern {

struct Geraeteliste {
    QJsonObject liste;
    QString basis;
};

// How far a download of a file whose size the list does not name may go: it
// ends before the data folder's disk has less than `reserve` bytes free, and
// at `ohneGroesse` bytes. The largest files we fetch are compressed card
// images of a few GiB; 16 GiB leaves them room several times over and still
// ends a server that never stops long before it fills a disk.
struct Ladegrenzen {
    qint64 reserve = qint64(1) << 30;
    qint64 ohneGroesse = qint64(16) << 30;
};

QStringList quellen();
bool istNetz(const QString& adresse);
QByteArray bytes(const QString& adresse, double zeitgrenze = 20);
Geraeteliste manifest();
QString adresse(const QJsonValue& eintrag, const QString& basis);
void abrufen(Stand& stand, const QString& adresse, const QString& ziel, qint64 groesse,
             const QString& titel, const Takt& takt = {}, const Ladegrenzen& grenzen = {});
QString datei(Stand& stand, const QJsonValue& eintrag, const QString& basis, const QString& name,
              const QString& endung = {}, const Takt& takt = {}, const Ladegrenzen& grenzen = {});
// Where `datei` keeps the file of `eintrag` with `endung` once it is verified;
// empty when the entry names no usable checksum. The file there may not be
// checked yet.
QString cachePfad(const QJsonValue& eintrag, const QString& endung);
QString werkzeug(Stand& stand, const QJsonValue& eintrag, const QString& basis, const QString& name,
                 const Takt& takt = {});
QString sha256(const QString& datei, Stand* stand = nullptr, const QString& titel = {});
qint64 aufraeumen(const QJsonObject& liste);

} // namespace Kern

// The kind of box a device entry describes. Every use switches over all four,
// so a new kind is a compile error wherever it needs a decision.
enum class Geraeteart {
    sd,        // an SD card for a box with a LAN socket
    sdWlan,    // an SD card for a box that needs WLAN credentials
    lyra,      // a Lyra board over USB
    unbekannt, // anything else, also a missing or non-text `art`
};

// Reading the device list beyond loading it: helpers for the jobs that use it.
namespace Geraete {

// The entry's kind, read from its `art`; the one place that reads that key.
Geraeteart art(const QJsonObject& eintrag);

// The most a device list may hold; real ones have a few KiB.
inline constexpr qint64 HOECHSTENS = 8 * 1024 * 1024;

// Loads the list from the first of `quellen` that delivers a usable one; each
// source may take `takt.listenFrist` seconds as a whole.
Kern::Geraeteliste laden(const QStringList& quellen, const Takt& takt = {});

// The content at `adresse` as Kern::bytes, refused beyond HOECHSTENS bytes or
// after `gesamtFrist` seconds.
QByteArray holen(const QString& adresse, double datenFrist, double gesamtFrist);

// Checks a parsed document as a device list; throws the list's own sentences.
// A tool archive under `fremd` that is no dictionary is left out, as missing.
QJsonObject pruefen(const QByteArray& inhalt);

// The device entries (the dictionaries under `geraete`, in order).
QList<QJsonObject> alle(const QJsonObject& liste);
// The first entry whose `id` is exactly `id`.
std::optional<QJsonObject> finde(const QJsonObject& liste, const QString& id);

// True when a relative path from the list would lead out of its folder: an
// absolute path, a ".." step or a percent-encoded separator, in the text as
// given or after any number of rounds of decoding, as servers may do.
bool verlaesstOrdner(const QString& pfad);

} // namespace Geraete
