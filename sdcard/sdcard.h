#pragma once

// SD cards: finding them, raw access, decompression, writing and proving the
// image, the boot partition's files, and the SD job.

#include "core/core.h"
#include "platform/fd.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class Vorlauf;

namespace Kern {

// ---- discovery and raw access ----

// With `nurDisk` only that whole disk is looked at: the same answer for it,
// without asking about the others.
QList<Medium> medien(double minGB = 4, double maxGB = 128, bool auchVirtuell = false,
                     const QString& nurDisk = {});
QSet<QString> startDatentraeger();
QSet<QString> hdiutilAbbilder();

int roh(const QString& disk);
void schreibeGanz(int fd, const void* daten, qsizetype anzahl, qint64 versatz);
qsizetype lieseGanz(int fd, void* daten, qsizetype anzahl, qint64 versatz);

// ---- decompression, write and verify ----

// The read end of a stream of decompressed bytes; `ende` is called exactly once.
struct Strom {
    int fd = -1;
    std::function<void()> ende;
};
Strom entpackStrom(const QString& datei, const Takt& takt = {});
// The same for the file open on `datei`, whatever its path names by now;
// `name` (its path or file name) tells the kind by its ending.
Strom entpackStrom(Fd datei, const QString& name, const Takt& takt = {});

struct Stoerung {
    QString art;
    qint64 ab = 0;
    bool wechselnd() const { return art == QStringLiteral("wechselnd"); }
};
// TORVIFLASH_STOERUNG in test mode: "art:MiB" for every card, "art:MiB:disk"
// for the card `disk` only.
std::optional<Stoerung> stoerung(bool aktiv, const QString& disk = {});
std::optional<QString> schreibeImage(Stand& stand, const QString& datei, int fd,
                                     const QString& sha256Roh, qint64 groesseRoh,
                                     const std::optional<Stoerung>& stoerung);

// ---- boot partition and the SD job ----

// Sees the job's cancel while it waits for the partition.
QString startpartition(const Stand& stand, const QString& disk, const Takt& takt = {});
void kartenCode(Stand& stand, const QString& disk, const QString& code, const Takt& takt = {});
void kartenWlan(Stand& stand, const QString& disk, const QString& name, const QString& passwort,
                const Takt& takt = {});
// The join codes written onto proven cards, kept as a keyed hash each (the
// key a random value in the data folder that only the user can read), never
// as the code itself. When this program last wrote `code` (normalised);
// nothing when never. Throws when the record cannot be read.
std::optional<QDateTime> codeGeschrieben(const QString& code);
// Notes that `code` went onto a proven card now. Throws.
void codeVermerken(const QString& code);
QString codebuchDatei();
QString codeSchluesselDatei();
// "Diesen Beitrittscode hat Torvi Flash am … um … schon auf eine Karte geschrieben."
QString schonGeschrieben(const QDateTime& wann);

// Several cards get the same image, each proven on its own. The decoding of
// `vorlauf`, when given, is taken over if it decodes the job's file.
void sdAuftrag(Stand& stand, const QJsonObject& geraet, const QString& basis,
               const QList<Medium>& medien, bool auchVirtuell, const QString& code,
               const std::optional<WlanDaten>& wlan, const std::optional<QString>& werkzeugToken,
               const Takt& takt = {}, Vorlauf* vorlauf = nullptr);

} // namespace Kern
