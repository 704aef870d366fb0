#include "sdcard/kartenschritte.h"

#include "download/download.h"
#include "platform/plattform.h"
#include "sdcard/entpackung.h"
#include "sdcard/kartenschreiber.h"
#include "sdcard/sdcard.h"
#include "sdcard/vorlauf.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>

#include <fcntl.h>

namespace {

// The chosen card, found again; throws when it is gone, swapped or locked.
TFFehler nichtAushaengbar(const QString& ausgabe) {
    return TFFehler(QStringLiteral("Die Karte lässt sich nicht aushängen. Ist ein Fenster oder "
                                   "Programm auf der Karte offen? ") +
                    ausgabe.trimmed());
}

// Runs diskutil; whether it ended well (exit status 0). `meldung` gets what
// it wrote to standard error.
bool diskutil(const QStringList& argumente, QString* meldung = nullptr) {
    const auto lauf =
        Kern::prozess(Plattform::systemwerkzeug(QStringLiteral("diskutil")), argumente, 60);
    if (meldung) *meldung = lauf.fehler;
    return lauf.code == 0;
}

bool auswerfen(const QString& disk) {
    try {
        return diskutil({QStringLiteral("eject"), QStringLiteral("/dev/") + disk});
    } catch (...) {
        return false;
    }
}

// A card whose boot files did not get written: nothing of it stays mounted,
// forced when it must be, and its head is zeroed, since a box would start
// from it without the settings the technician asked for. What fails here
// cannot be helped any more; the job ends with its own reason.
void aufgeben(const QString& disk, const Fd& karte) {
    const QString geraet = QStringLiteral("/dev/") + disk;
    try {
        if (!diskutil({QStringLiteral("unmountDisk"), geraet}))
            diskutil({QStringLiteral("unmountDisk"), QStringLiteral("force"), geraet});
    } catch (...) {
    }
    try {
        if (karte.offen()) Image::nulleKopf(karte.get());
    } catch (...) {
    }
}

// A code that cannot be noted is on the card all the same; only a later
// question about it is lost, which the log says.
void vermerke(Stand& stand, const QString& beitritt) {
    try {
        Kern::codeVermerken(beitritt);
    } catch (const std::exception& e) {
        stand.log(QStringLiteral("Beitrittscode nicht vermerkt: ") + fehlerText(e));
    }
}

} // namespace

void Kartenschritte::pruefeKarte(const QJsonObject& geraet, const Medium& medium,
                                 bool auchVirtuell) {
    // Only the chosen disk can match, so only it is looked at; a swapped card
    // under the same identifier still shows as another fingerprint.
    const auto gefunden =
        Kern::medien(Kern::zahl(geraet, QStringLiteral("min_gb"), 4),
                     Kern::zahl(geraet, QStringLiteral("max_gb"), 128), auchVirtuell, medium.disk);
    QList<Medium> gleich;
    for (const Medium& m : gefunden)
        if (m.disk == medium.disk && m.kennung == medium.kennung) gleich.append(m);
    if (gleich.size() != 1)
        throw TFFehler(QStringLiteral(
            "Die gewählte Karte ist nicht mehr da oder wurde getauscht. Bitte neu auswählen."));
    if (!gleich[0].schreibbar)
        throw TFFehler(QStringLiteral(
            "Die Karte ist schreibgeschützt. Den kleinen Schieber an der Seite der SD-Karte nach "
            "oben schieben und noch einmal starten."));
}

void Kartenschritte::aushaengen(const Stand& stand, const QString& disk, const Takt& takt) {
    const QString geraet = QStringLiteral("/dev/") + disk;
    if (!diskutil({QStringLiteral("unmountDisk"), geraet})) {
        if (!stand.ruhe(takt.aushaengePause)) stand.pruefeAbbruch();
        QString grund;
        if (!diskutil({QStringLiteral("unmountDisk"), QStringLiteral("force"), geraet}, &grund))
            throw nichtAushaengbar(grund);
    }
    // Unmounted is not yet free: a file system that lives on behind a forced
    // unmount would write its late pages over the new image.
    if (const auto grund = Plattform::karteBelegt(disk)) throw nichtAushaengbar(*grund);
}

std::optional<qint64> Kartenschritte::rohGroesse(const QJsonObject& image) {
    const double zahl = Kern::zahl(image, QStringLiteral("groesse_roh"), 0);
    // A byte count is whole: 1.5 is a broken entry, not one byte.
    if (zahl != std::floor(zahl)) return std::nullopt;
    const auto bytes = alsGanzzahl(zahl);
    if (!bytes || *bytes < 1) return std::nullopt;
    return bytes;
}

Kartenschritte::Packung Kartenschritte::packung(const QJsonObject& image) {
    const auto xz = Kern::feld<QJsonObject>(image, QStringLiteral("xz"));
    return {xz.value_or(image), xz ? QStringLiteral(".img.xz") : QStringLiteral(".img.gz")};
}

Kartenschritte::Imageangaben Kartenschritte::imageAngaben(const QJsonObject& geraet,
                                                          const Medium& medium) {
    const auto image = Kern::feld<QJsonObject>(geraet, QStringLiteral("image"));
    if (!image) throw TFFehler(QStringLiteral("Für dieses Gerät ist kein Image hinterlegt."));
    const auto groesse = rohGroesse(*image);
    const QString sha =
        Kern::feld<QString>(*image, QStringLiteral("sha256_roh")).value_or(QString());
    // Anchored at the very end: "$" would also match before a final line break.
    static const QRegularExpression pruefsumme(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
    if (!groesse || !pruefsumme.match(sha).hasMatch())
        throw TFFehler(
            QStringLiteral("Die Angaben zum Image in der Geräteliste sind unvollständig."));
    if (medium.bytes < *groesse)
        throw TFFehler(QStringLiteral("Die Karte ist zu klein: Das Image braucht %1.")
                           .arg(Kern::groesse(double(*groesse))));
    return {*image, *groesse, sha};
}

std::unique_ptr<Entpackung> Kartenschritte::entpackeImage(Stand& stand, const Imageangaben& angaben,
                                                          const QString& basis, const Takt& takt,
                                                          Vorlauf* vorlauf) {
    const auto [eintrag, endung] = packung(angaben.image);
    // Decoding starts on the cached file while that is checked: the decoder
    // gets ahead of the card meanwhile, which it cannot on real data later.
    // What it decodes is proven against the list before the card's head is
    // written, so a file the check then throws out costs only the decoding.
    const QString imCache = Kern::cachePfad(eintrag, endung);
    // Held open until the file is compared after the check, so that a file
    // fetched in its place cannot take its identity.
    const Fd gehalten(::open(QFile::encodeName(imCache).constData(), O_RDONLY | O_CLOEXEC));
    const auto vorher = Plattform::dateiKennung(gehalten.get());
    std::unique_ptr<Entpackung> vorab;
    if (vorlauf) vorab = vorlauf->nimm(stand, imCache, vorher, angaben.groesse);
    // The decoder reads the file held here, never what the path names by the
    // time it starts: the file compared after the check is the one decoded.
    if (!vorab && vorher)
        vorab =
            std::make_unique<Entpackung>(stand, gehalten.kopie(), imCache, angaben.groesse, takt);
    const QString datei = Kern::datei(stand, eintrag, basis, QStringLiteral("Image"), endung, takt);
    if (vorab && datei == imCache && Plattform::dateiKennung(datei) == vorher) return vorab;
    vorab.reset();
    return std::make_unique<Entpackung>(stand, datei, angaben.groesse, takt);
}

Kartenschritte::Startdateien
Kartenschritte::schreibeStartdateien(Stand& stand, const QString& disk, Fd karte,
                                     const std::optional<WlanDaten>& wlan, const QString& beitritt,
                                     const Takt& takt) {
    Kartenschritte::Startdateien ergebnis;
    try {
        if (wlan) {
            stand.pruefeAbbruch();
            stand.schritt(QStringLiteral("WLAN wird auf die Karte geschrieben"));
            Kern::kartenWlan(stand, disk, wlan->name, wlan->passwort, takt);
        }
        if (!beitritt.isEmpty()) {
            stand.pruefeAbbruch();
            stand.schritt(QStringLiteral("Beitrittscode wird auf die Karte geschrieben"));
            try {
                Kern::kartenCode(stand, disk, beitritt, takt);
                ergebnis.codeDrauf = true;
            } catch (const std::exception& e) {
                if (stand.abbruch()) throw;
                stand.log(QStringLiteral("Beitrittscode nicht auf der Karte: ") + fehlerText(e));
            }
            // The image is proven by now: the code belongs to this card's box.
            if (ergebnis.codeDrauf) vermerke(stand, beitritt);
        }
        stand.pruefeAbbruch();
        // The files reach the card's medium before the card counts as done.
        Image::flushe(karte.get());
        stand.schritt(QStringLiteral("Karte wird ausgeworfen"));
        // A cancel during the pause still comes before the eject.
        if (!stand.ruhe(takt.auswurfPause)) stand.pruefeAbbruch();
    } catch (...) {
        aufgeben(disk, karte);
        throw;
    }
    // The system ejects only a disk that no one holds open.
    karte.schliessen();
    ergebnis.ausgeworfen = auswerfen(disk);
    return ergebnis;
}

QString Kartenschritte::schlusstext(const QJsonObject& geraet, const QString& beitritt, bool geholt,
                                    const Startdateien& s, const std::optional<QString>& hinweis) {
    QString text = Kern::feld<QString>(geraet, QStringLiteral("danach"))
                       .value_or(QStringLiteral("Die SD-Karte ist fertig."));
    // The list's text for a card with a code speaks of a typed one, which
    // ties the box to its plant; a code fetched for the box does not.
    if (s.codeDrauf && geholt)
        text += QStringLiteral(" Der Code aus dem Dashboard ist drauf: Die Box erscheint nach der "
                               "Installation bei deinem Betrieb als „nicht zugewiesen“; dort "
                               "lässt sie sich einer Anlage zuweisen.");
    else if (s.codeDrauf)
        text = Kern::feld<QString>(geraet, QStringLiteral("danach_code"))
                   .value_or(QStringLiteral("Die SD-Karte ist fertig, der Beitrittscode ist drauf: "
                                            "Die Box hängt nach der Installation gleich an ihrer "
                                            "Anlage."));
    else if (!beitritt.isEmpty())
        text =
            QStringLiteral("Der Beitrittscode ließ sich nicht auf die Karte schreiben, die Karte "
                           "selbst ist in Ordnung. ") +
            text;
    if (!s.ausgeworfen)
        text = QStringLiteral("Karte vor dem Abziehen im Finder auswerfen. ") + text;
    if (hinweis) text += QLatin1Char(' ') + *hinweis;
    return text;
}

Dateisperre Kartenschritte::sperreKarte(const QString& disk) {
    Dateisperre besitz =
        Dateisperre::versuche(sperrDatei(QStringLiteral("karte-") + Kern::hex(disk.toUtf8())));
    if (!besitz.gehalten())
        throw TFFehler(QStringLiteral("Auf diese Karte schreibt gerade ein anderer Auftrag. Bitte "
                                      "warten, bis er fertig ist, oder eine andere Karte wählen."));
    return besitz;
}
