#include "dashboard/dashboard.h"
#include "platform/plattform.h"
#include "sdcard/entpackung.h"
#include "sdcard/kartenschritte.h"
#include "sdcard/sdcard.h"

using namespace Kartenschritte;

void Kern::sdAuftrag(Stand& stand, const QJsonObject& geraet, const QString& basis,
                     const QList<Medium>& medien, bool auchVirtuell, const QString& code,
                     const std::optional<WlanDaten>& wlan,
                     const std::optional<QString>& werkzeugToken, const Takt& takt,
                     Vorlauf* vorlauf) {
    if (medien.isEmpty()) throw TFFehler(QStringLiteral("Keine SD-Karte gewählt."));
    if (medien.size() > 1)
        return vieleKarten(stand, geraet, basis, medien, auchVirtuell, code, wlan, werkzeugToken,
                           takt, vorlauf);
    const Medium& medium = medien.front();
    if (wlan)
        if (const auto meldung = wlanFehler(wlan->name, wlan->passwort)) throw TFFehler(*meldung);
    const Imageangaben angaben = imageAngaben(geraet, medium);

    // From here until it is ejected the card belongs to this job alone, also
    // against a job of another process (the app beside the command line).
    const Dateisperre besitz = sperreKarte(medium.disk);

    stand.log(QStringLiteral("Gerät: %1 · Image: %2")
                  .arg(feld<QString>(geraet, QStringLiteral("name")).value_or(QString()),
                       feld<QString>(angaben.image, QStringLiteral("titel"))
                           .value_or(QStringLiteral("Image"))));
    // Decoding goes on while the card is found again and unmounted, so that
    // the first blocks are ready when the card is.
    const std::unique_ptr<Entpackung> entpackung =
        entpackeImage(stand, angaben, basis, takt, vorlauf);

    stand.schritt(QStringLiteral("Karte wird vorbereitet"));
    pruefeKarte(geraet, medium, auchVirtuell);
    stand.log(QStringLiteral("Ziel: %1 · %2").arg(medium.disk, medium.anzeige));

    QString beitritt = code;
    const bool geholt = beitritt.isEmpty() && werkzeugToken;
    if (geholt) beitritt = boxCode(stand, *werkzeugToken);

    stand.pruefeAbbruch();
    aushaengen(stand, medium.disk, takt);
    stand.pruefeAbbruch();

    stand.schritt(QStringLiteral("Zugriff auf die Karte"),
                  QStringLiteral("macOS fragt nach dem Passwort eines Administrators."));
    Fd karte(roh(medium.disk));
    const std::optional<QString> hinweis =
        Image::schreibe(stand, *entpackung, karte.get(), angaben.sha, angaben.groesse,
                        stoerung(auchVirtuell, medium.disk));

    const Startdateien startdateien =
        schreibeStartdateien(stand, medium.disk, std::move(karte), wlan, beitritt, takt);
    stand.setzeErgebnis(Ergebnis{QStringLiteral("SD-Karte fertig"),
                                 schlusstext(geraet, beitritt, geholt, startdateien, hinweis)});
}
