#include "platform/plattform.h"
#include "sdcard/image.h"
#include "sdcard/nebenlauf.h"
#include "sdcard/sdcard.h"

#include <QElapsedTimer>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

// Calls the stream's `ende` once: early when the stream is done, else on the way out.
class Abschluss {
  public:
    explicit Abschluss(std::function<void()> aufruf) : ende(std::move(aufruf)) {}
    ~Abschluss() { jetzt(); }
    Abschluss(const Abschluss&) = delete;
    Abschluss& operator=(const Abschluss&) = delete;
    void jetzt() {
        if (ende) std::exchange(ende, nullptr)();
    }

  private:
    std::function<void()> ende;
};

// Reads until the block is full or the stream has ended. Each piece is added
// to both checksums right after it arrived, while it is still in the cache:
// a second pass over the block from memory slows the decoder down.
qint64 fuelle(int fd, char* ziel, Sha256& gesamt, Sha256& einzeln) {
    qint64 gefuellt = 0;
    while (gefuellt < TF_BLOCK) {
        const ssize_t n = ::read(fd, ziel + gefuellt, size_t(TF_BLOCK - gefuellt));
        if (n > 0) {
            gesamt.dazu(ziel + gefuellt, n);
            einzeln.dazu(ziel + gefuellt, n);
            gefuellt += n;
        } else if (n == 0)
            break;
        else if (errno != EINTR)
            throw TFFehler(QStringLiteral("Entpacken fehlgeschlagen."));
    }
    return gefuellt;
}

void zeigeFortschritt(Stand& stand, const QElapsedTimer& uhr, qint64 position, qint64 gesamt) {
    const double sekunden = double(uhr.nsecsElapsed()) / 1e9;
    const qint64 rate = sekunden > 1 ? qint64(double(position) / 1048576.0 / sekunden) : 0;
    stand.schritt(QStringLiteral("Karte wird beschrieben"),
                  QStringLiteral("%1 von %2 · %3 MB/s")
                      .arg(Kern::groesse(double(position)), Kern::groesse(double(gesamt)))
                      .arg(rate),
                  double(position) * 100.0 / double(gesamt));
}

} // namespace

std::optional<QString> Kern::schreibeImage(Stand& stand, const QString& datei, int fd,
                                           const QString& sha256Roh, qint64 groesseRoh,
                                           const std::optional<Stoerung>& stoerung) {
    // Two blocks: one is filled from the stream while the other is written,
    // so that decoding never waits for the card.
    Image::Puffer puffer, zweiter;
    char* fuellen = puffer.daten();
    char* arbeit = zweiter.daten();

    // Until the image is proven, the card must not look like a finished one.
    std::memset(fuellen, 0, size_t(TF_KOPF));
    schreibeGanz(fd, fuellen, TF_KOPF, 0);

    const Strom strom = entpackStrom(datei);
    Abschluss abschluss(strom.ende);

    // A card reader with 4 KiB sectors refuses a last write of 512-byte sectors.
    const qint64 sektor = Plattform::sektorGroesse(fd);
    std::vector<char> kopf;
    std::vector<Sha256::Wert> bloecke;
    Sha256 gesamt;
    Sha256 einzeln;
    qint64 position = 0;
    QElapsedTimer uhr;
    uhr.start();
    {
        // Declared after the buffers: leaving the block waits for their work.
        Nebenlauf schreibLauf;

        for (;;) {
            const qint64 n = fuelle(strom.fd, fuellen, gesamt, einzeln);
            schreibLauf.warte();
            if (n == 0) break;
            if (position == 0 && n < TF_KOPF) {
                // The stream ended inside the first MiB. Only an image that the
                // list names with this size and checksum is merely too small; any
                // other is a broken stream, which the checks below report.
                if (n > groesseRoh)
                    throw TFFehler(QStringLiteral("Das Image ist größer als angegeben."));
                position = n;
                break;
            }
            const qint64 w = Image::aufSektor(n, sektor);
            std::memset(fuellen + n, 0, size_t(w - n));
            qint64 von = 0;
            if (position == 0) {
                kopf.assign(fuellen, fuellen + TF_KOPF);
                von = TF_KOPF;
            }
            bloecke.push_back(einzeln.ende());
            const char* block = fuellen;
            schreibLauf.los([block, w, von, fd, position] {
                schreibeGanz(fd, block + von, w - von, position + von);
            });
            if (position + n > groesseRoh) {
                schreibLauf.warte();
                throw TFFehler(QStringLiteral("Das Image ist größer als angegeben."));
            }
            position += n;
            if (stand.abbruch()) {
                schreibLauf.warte();
                throw TFFehler(QStringLiteral("Abgebrochen."));
            }
            zeigeFortschritt(stand, uhr, position, groesseRoh);
            std::swap(fuellen, arbeit);
        }
    }
    abschluss.jetzt();

    if (position != groesseRoh || hex(gesamt.ende()) != sha256Roh.toLower())
        throw TFFehler(QStringLiteral(
            "Das Image passt nicht zur Prüfsumme der Geräteliste. Es wurde nichts Brauchbares "
            "geschrieben, bitte noch einmal starten."));

    // An image under 1 MiB, even an empty one listed with size 0, may pass the
    // check above, but has no head to write.
    if (kopf.empty()) throw TFFehler(QStringLiteral("Das Image ist zu klein."));
    char* const block = puffer.daten();
    std::memcpy(block, kopf.data(), size_t(TF_KOPF));
    schreibeGanz(fd, block, TF_KOPF, 0);
    Plattform::vollFlush(fd);

    if (stoerung && !stoerung->wechselnd()) Image::stoere(stand, fd, puffer, groesseRoh, *stoerung);
    const Image::Befund befund =
        Image::zurueckLesen(stand, fd, puffer, zweiter, bloecke, groesseRoh, stoerung);
    return Image::urteil(stand, befund, sha256Roh);
}
