#pragma once

#include "core/core.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

class Entpackung;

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

// The image's decoding, under way: from the cache, fetched first when it is
// not there yet.
std::unique_ptr<Entpackung> entpackeImage(Stand& stand, const Imageangaben& angaben,
                                          const QString& basis, const Takt& takt);

// The card belongs to the job holding this until it is ejected, also against
// a job of another process; throws when another job has it.
Dateisperre sperreKarte(const QString& disk);

// What the boot partition got, and whether the card left the reader.
struct Startdateien {
    bool codeDrauf = false;
    bool ausgeworfen = false;
};
Startdateien schreibeStartdateien(Stand& stand, const QString& disk,
                                  const std::optional<WlanDaten>& wlan, const QString& beitritt,
                                  const Takt& takt);

QString schlusstext(const QJsonObject& geraet, const QString& beitritt, const Startdateien& s,
                    const std::optional<QString>& hinweis);

// Several cards in one job; `Kern::sdAuftrag` with more than one card.
void vieleKarten(Stand& stand, const QJsonObject& geraet, const QString& basis,
                 const QList<Medium>& medien, bool auchVirtuell, const QString& code,
                 const std::optional<WlanDaten>& wlan, const std::optional<QString>& werkzeugToken,
                 const Takt& takt);

} // namespace Kartenschritte
