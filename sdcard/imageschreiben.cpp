#include "core/blockschlange.h"
#include "platform/plattform.h"
#include "sdcard/entpackung.h"
#include "sdcard/kartenschreiber.h"
#include "sdcard/pruefung.h"
#include "sdcard/sdcard.h"

#include <QElapsedTimer>
#include <cstring>

namespace {

void zeigeFortschritt(Stand& stand, const QElapsedTimer& uhr, qint64 position, qint64 gesamt) {
    const double sekunden = double(uhr.nsecsElapsed()) / 1e9;
    const qint64 rate = sekunden > 1 ? qint64(double(position) / 1048576.0 / sekunden) : 0;
    stand.schritt(QStringLiteral("Karte wird beschrieben"),
                  QStringLiteral("%1 von %2 · %3 MB/s")
                      .arg(Kern::groesse(double(position)), Kern::groesse(double(gesamt)))
                      .arg(rate),
                  double(position) * 100.0 / double(gesamt));
}

// Runs `schritte` on the card; a card that was not proven, whatever ended
// them, gets its head zeroed again: it must never look like a finished card.
template <typename F> std::optional<QString> nurBewiesen(int fd, F schritte) {
    try {
        return schritte();
    } catch (...) {
        try {
            Image::nulleKopf(fd);
        } catch (...) {
            // A card that cannot be written any more keeps the reason it failed first.
        }
        throw;
    }
}

// Puts the pieces from `stuecke` on the card. After each block on the card:
// a cancel is seen after the block under way, and the progress shows what is
// on the card, not what is decoded.
void schreibeStuecke(Stand& stand, Blockschlange<Kartenstueck>& stuecke, int fd,
                     qint64 groesseRoh) {
    QElapsedTimer uhr;
    uhr.start();
    Kartenschreiber schreiber(fd, stuecke, [&](qint64 bis) {
        stand.pruefeAbbruch();
        zeigeFortschritt(stand, uhr, bis, groesseRoh);
    });
    schreiber.ende();
}

} // namespace

void Image::pruefeImage(const Geschrieben& g, qint64 groesseRoh, const QString& sha256Roh) {
    if (g.position != groesseRoh || Kern::hex(g.gesamt) != sha256Roh.toLower())
        throw TFFehler(QStringLiteral(
            "Das Image passt nicht zur Prüfsumme der Geräteliste. Es wurde nichts Brauchbares "
            "geschrieben, bitte noch einmal starten."));
    // An image under 1 MiB, even an empty one listed with size 0, may pass the
    // check above, but has no head to write.
    if (g.kopf.empty()) throw TFFehler(QStringLiteral("Das Image ist zu klein."));
}

namespace {

// The card gets its real head only now that the rest is proven, and proves
// that it kept it.
void schreibeKopf(int fd, Blocklager& lager, const Geschrieben& g, qint64 groesseRoh,
                  const std::optional<Kern::Stoerung>& stoerung) {
    const Block block = lager.nimm();
    std::memcpy(block.daten(), g.kopf.data(), size_t(TF_KOPF));
    Kern::schreibeGanz(fd, block.daten(), TF_KOPF, 0);
    if (stoerung && !stoerung->wechselnd()) Image::stoereKopf(fd, lager, groesseRoh, *stoerung);
    Image::flushe(fd);
    if (Kern::lieseGanz(fd, block.daten(), TF_KOPF, 0) < TF_KOPF)
        throw TFFehler(QStringLiteral("Die Karte lässt sich nicht vollständig zurücklesen."));
    if (std::memcmp(block.daten(), g.kopf.data(), size_t(TF_KOPF)) != 0)
        throw TFFehler(QStringLiteral(
            "Die Karte hat den Anfang des Images nicht richtig gespeichert (Prüfung nach dem "
            "Schreiben fehlgeschlagen). Bitte eine andere SD-Karte verwenden."));
}

// Proves the body on the card while its head is still zero, so that a card
// pulled meanwhile does not start; then writes the head and proves it too.
std::optional<QString> vollende(Stand& stand, int fd, Blocklager& lager, const Geschrieben& g,
                                const QString& sha256Roh, qint64 groesseRoh,
                                const std::optional<Kern::Stoerung>& stoerung) {
    // The whole body reaches the medium before it is read back and before the
    // head that makes the card start.
    Image::flushe(fd);
    if (stoerung && !stoerung->wechselnd()) Image::stoere(stand, fd, lager, groesseRoh, *stoerung);
    const Image::Befund befund =
        Image::zurueckLesen(stand, fd, lager, g.bloecke, g.kopf, groesseRoh, stoerung);
    const std::optional<QString> hinweis = Image::urteil(stand, befund, sha256Roh);
    schreibeKopf(fd, lager, g, groesseRoh, stoerung);
    return hinweis;
}

} // namespace

std::optional<QString> Image::schreibe(Stand& stand, Entpackung& entpackung, int fd,
                                       const QString& sha256Roh, qint64 groesseRoh,
                                       const std::optional<Kern::Stoerung>& stoerung) {
    return nurBewiesen(fd, [&] {
        schreibeStuecke(stand, entpackung.stuecke(), fd, groesseRoh);
        const Geschrieben g = entpackung.ende();
        pruefeImage(g, groesseRoh, sha256Roh);
        return vollende(stand, fd, entpackung.lager(), g, sha256Roh, groesseRoh, stoerung);
    });
}

std::optional<QString> Image::schreibeKarte(Stand& stand, Blockschlange<Kartenstueck>& stuecke,
                                            int fd, const std::function<const Geschrieben&()>& bild,
                                            Blocklager& lager, const QString& sha256Roh,
                                            qint64 groesseRoh,
                                            const std::optional<Kern::Stoerung>& stoerung) {
    return nurBewiesen(fd, [&] {
        schreibeStuecke(stand, stuecke, fd, groesseRoh);
        // A queue stopped for this card (a cancel) ends it with the reason, not
        // with the image it did not get whole.
        stuecke.pruefe();
        stand.pruefeAbbruch();
        return vollende(stand, fd, lager, bild(), sha256Roh, groesseRoh, stoerung);
    });
}

std::optional<QString> Kern::schreibeImage(Stand& stand, const QString& datei, int fd,
                                           const QString& sha256Roh, qint64 groesseRoh,
                                           const std::optional<Stoerung>& stoerung) {
    Entpackung entpackung(stand, datei, groesseRoh);
    return Image::schreibe(stand, entpackung, fd, sha256Roh, groesseRoh, stoerung);
}
