#include "platform/plattform.h"
#include "sdcard/image.h"
#include "sdcard/kartenschreiber.h"
#include "sdcard/sdcard.h"

#include <QElapsedTimer>
#include <array>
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

// Blocks that may wait for the card: 64 MiB, of which the real data fills
// at most the buffers (the rest are blocks of zeros, which need none). That
// carries the card through the slow stretches of decoding real data.
constexpr size_t PUFFER = 4;
constexpr size_t TIEFE = 16;

// What `fuelle` found: the bytes now in the block, and whether all are zero.
struct Fuellung {
    qint64 n = 0;
    bool nullen = true;
};

bool nurNullen(const char* daten, qint64 anzahl) {
    return anzahl > 0 && daten[0] == 0 && std::memcmp(daten, daten + 1, size_t(anzahl - 1)) == 0;
}

// Reads on until the block holds `bis` bytes; false once the stream has
// ended. Each piece is added to both checksums right after it arrived, while
// it is still in the cache: a second pass over the block from memory slows
// the decoder down.
bool fuelle(int fd, char* ziel, qint64 bis, Fuellung& f, Sha256& gesamt, Sha256& einzeln) {
    while (f.n < bis) {
        const ssize_t n = ::read(fd, ziel + f.n, size_t(bis - f.n));
        if (n > 0) {
            gesamt.dazu(ziel + f.n, n);
            einzeln.dazu(ziel + f.n, n);
            f.nullen = f.nullen && nurNullen(ziel + f.n, n);
            f.n += n;
        } else if (n == 0)
            return false;
        else if (errno != EINTR)
            throw TFFehler(QStringLiteral("Entpacken fehlgeschlagen."));
    }
    return true;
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
    std::array<Image::Puffer, PUFFER> puffer;

    // The decoder starts first, so that the first block is ready sooner.
    std::optional<Strom> strom;
    try {
        strom = entpackStrom(datei);
    } catch (...) {
        std::memset(puffer[0].daten(), 0, size_t(TF_KOPF));
        schreibeGanz(fd, puffer[0].daten(), TF_KOPF, 0);
        throw;
    }
    Abschluss abschluss(strom->ende);
    // Until the image is proven, the card must not look like a finished one.
    std::memset(puffer[0].daten(), 0, size_t(TF_KOPF));
    schreibeGanz(fd, puffer[0].daten(), TF_KOPF, 0);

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
        std::vector<char*> freie;
        for (const Image::Puffer& p : puffer)
            freie.push_back(p.daten());
        Kartenschreiber karte(fd, freie, TIEFE);
        // Runs once a block is on the card: a cancel is seen after the block
        // under way, and the progress shows what is on the card, not what is decoded.
        const auto fortschritt = [&stand, &uhr, groesseRoh](qint64 bis) {
            return [&stand, &uhr, groesseRoh, bis] {
                stand.pruefeAbbruch();
                zeigeFortschritt(stand, uhr, bis, groesseRoh);
            };
        };

        for (;;) {
            char* block = karte.frei();
            Fuellung f;
            // The first block goes to the card piece by piece as it is decoded,
            // behind the held-back head: the card need not wait for all of it.
            qint64 vorab = TF_KOPF;
            if (position == 0)
                while (vorab + TF_KOPF < TF_BLOCK &&
                       fuelle(strom->fd, block, vorab + TF_KOPF, f, gesamt, einzeln)) {
                    karte.schreibe(nullptr, block + vorab, TF_KOPF, vorab, {});
                    vorab += TF_KOPF;
                }
            fuelle(strom->fd, block, TF_BLOCK, f, gesamt, einzeln);
            const qint64 n = f.n;
            if (n == 0) {
                karte.zurueck(block);
                break;
            }
            if (position == 0 && n < TF_KOPF) {
                karte.zurueck(block);
                // The stream ended inside the first MiB. Only an image that the
                // list names with this size and checksum is merely too small; any
                // other is a broken stream, which the checks below report.
                if (n > groesseRoh)
                    throw TFFehler(QStringLiteral("Das Image ist größer als angegeben."));
                position = n;
                break;
            }
            const qint64 w = Image::aufSektor(n, sektor);
            bloecke.push_back(einzeln.ende());
            if (position == 0) {
                kopf.assign(block, block + TF_KOPF);
                std::memset(block + n, 0, size_t(w - n));
                karte.schreibe(block, block + vorab, w - vorab, vorab, fortschritt(position + n));
            } else if (f.nullen) {
                karte.zurueck(block);
                karte.nullen(w, position, fortschritt(position + n));
            } else {
                std::memset(block + n, 0, size_t(w - n));
                karte.schreibe(block, block, w, position, fortschritt(position + n));
            }
            if (position + n > groesseRoh) {
                karte.warte();
                throw TFFehler(QStringLiteral("Das Image ist größer als angegeben."));
            }
            position += n;
            if (stand.abbruch()) {
                // The writer stops with the cancel after its current block.
                karte.warte();
                stand.pruefeAbbruch();
            }
        }
        karte.warte();
    }
    abschluss.jetzt();

    if (position != groesseRoh || hex(gesamt.ende()) != sha256Roh.toLower())
        throw TFFehler(QStringLiteral(
            "Das Image passt nicht zur Prüfsumme der Geräteliste. Es wurde nichts Brauchbares "
            "geschrieben, bitte noch einmal starten."));

    // An image under 1 MiB, even an empty one listed with size 0, may pass the
    // check above, but has no head to write.
    if (kopf.empty()) throw TFFehler(QStringLiteral("Das Image ist zu klein."));
    char* const block = puffer[0].daten();
    std::memcpy(block, kopf.data(), size_t(TF_KOPF));
    schreibeGanz(fd, block, TF_KOPF, 0);
    Plattform::vollFlush(fd);

    if (stoerung && !stoerung->wechselnd())
        Image::stoere(stand, fd, puffer[0], groesseRoh, *stoerung);
    const Image::Befund befund =
        Image::zurueckLesen(stand, fd, {puffer[0].daten(), puffer[1].daten(), puffer[2].daten()},
                            bloecke, groesseRoh, stoerung);
    return Image::urteil(stand, befund, sha256Roh);
}
