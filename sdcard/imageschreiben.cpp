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

// Until the image is proven, the card must not look like a finished one.
void nulleKopf(int fd, Blocklager& lager) {
    const Block block = lager.nimm();
    std::memset(block.daten(), 0, size_t(TF_KOPF));
    Kern::schreibeGanz(fd, block.daten(), TF_KOPF, 0);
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

// Writes the held-back head, then reads the card back and judges it. A card
// that was not proven, whatever ended the proof, gets its head zeroed again:
// it must never look like a finished card.
std::optional<QString> vollende(Stand& stand, int fd, Blocklager& lager, const Geschrieben& g,
                                const QString& sha256Roh, qint64 groesseRoh,
                                const std::optional<Kern::Stoerung>& stoerung) {
    try {
        {
            const Block block = lager.nimm();
            std::memcpy(block.daten(), g.kopf.data(), size_t(TF_KOPF));
            Kern::schreibeGanz(fd, block.daten(), TF_KOPF, 0);
        }
        Plattform::vollFlush(fd);
        if (stoerung && !stoerung->wechselnd())
            Image::stoere(stand, fd, lager, groesseRoh, *stoerung);
        const Image::Befund befund =
            Image::zurueckLesen(stand, fd, lager, g.bloecke, groesseRoh, stoerung);
        return Image::urteil(stand, befund, sha256Roh);
    } catch (...) {
        try {
            nulleKopf(fd, lager);
            Plattform::vollFlush(fd);
        } catch (...) {
            // A card that cannot be written any more keeps the reason it failed first.
        }
        throw;
    }
}

} // namespace

std::optional<QString> Image::schreibe(Stand& stand, Entpackung& entpackung, int fd,
                                       const QString& sha256Roh, qint64 groesseRoh,
                                       const std::optional<Kern::Stoerung>& stoerung) {
    schreibeStuecke(stand, entpackung.stuecke(), fd, groesseRoh);
    const Geschrieben g = entpackung.ende();
    pruefeImage(g, groesseRoh, sha256Roh);
    return vollende(stand, fd, entpackung.lager(), g, sha256Roh, groesseRoh, stoerung);
}

std::optional<QString> Image::schreibeKarte(Stand& stand, Blockschlange<Kartenstueck>& stuecke,
                                            int fd, const std::function<const Geschrieben&()>& bild,
                                            Blocklager& lager, const QString& sha256Roh,
                                            qint64 groesseRoh,
                                            const std::optional<Kern::Stoerung>& stoerung) {
    schreibeStuecke(stand, stuecke, fd, groesseRoh);
    // A queue stopped for this card (a cancel) ends it with the reason, not
    // with the image it did not get whole.
    stuecke.pruefe();
    stand.pruefeAbbruch();
    return vollende(stand, fd, lager, bild(), sha256Roh, groesseRoh, stoerung);
}

std::optional<QString> Kern::schreibeImage(Stand& stand, const QString& datei, int fd,
                                           const QString& sha256Roh, qint64 groesseRoh,
                                           const std::optional<Stoerung>& stoerung) {
    Entpackung entpackung(stand, datei, groesseRoh);
    return Image::schreibe(stand, entpackung, fd, sha256Roh, groesseRoh, stoerung);
}
