#pragma once

#include "core/core.h"
#include "platform/fd.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

class Entpackung;
class Vorlauf;

// The steps of the SD job that every card goes through, whether it is
// written alone or beside others.
namespace Kartenschritte {

// The chosen card, found again; throws when it is gone, swapped or locked.
void pruefeKarte(const QJsonObject& geraet, const Medium& medium, bool auchVirtuell);

void aushaengen(const Stand& stand, const QString& disk, const Takt& takt);

// The image entry with its raw size and checksum, checked against the card.
struct Imageangaben {
    QJsonObject image;
    qint64 groesse = 0;
    QString sha;
};
Imageangaben imageAngaben(const QJsonObject& geraet, const Medium& medium);

// The raw size of the image; nothing when it is no usable byte count.
std::optional<qint64> rohGroesse(const QJsonObject& image);

// The packed form of the image that the job fetches: its entry in the list
// and the ending of its file.
struct Packung {
    QJsonObject eintrag;
    QString endung;
};
Packung packung(const QJsonObject& image);

// The image's decoding, under way: from the cache, fetched first when it is
// not there yet. Takes over the decoding of `vorlauf` when that decodes the
// same file.
std::unique_ptr<Entpackung> entpackeImage(Stand& stand, const Imageangaben& angaben,
                                          const QString& basis, const Takt& takt, Vorlauf* vorlauf);

// The card belongs to the job holding this until it is ejected, also against
// a job of another process; throws when another job has it.
Dateisperre sperreKarte(const QString& disk);

// What the boot partition got, and whether the card left the reader.
struct Startdateien {
    bool codeDrauf = false;
    bool ausgeworfen = false;
};
// Writes the boot files and ejects the card. `karte` is the card's raw
// device, held until the eject: the files are flushed through it, and a card
// whose files were not written, or whose job was cancelled, gets its head
// zeroed through it, so that it does not start as if it were finished.
Startdateien schreibeStartdateien(Stand& stand, const QString& disk, Fd karte,
                                  const std::optional<WlanDaten>& wlan, const QString& beitritt,
                                  const Takt& takt);

// `geholt`: the code came from the dashboard, not typed; such a box comes
// up unassigned, not at a plant.
QString schlusstext(const QJsonObject& geraet, const QString& beitritt, bool geholt,
                    const Startdateien& s, const std::optional<QString>& hinweis);

// Several cards in one job; `Kern::sdAuftrag` with more than one card.
void vieleKarten(Stand& stand, const QJsonObject& geraet, const QString& basis,
                 const QList<Medium>& medien, bool auchVirtuell, const QString& code,
                 const std::optional<WlanDaten>& wlan, const std::optional<QString>& werkzeugToken,
                 const Takt& takt, Vorlauf* vorlauf);

} // namespace Kartenschritte
