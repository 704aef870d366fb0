#include "core/blockschlange.h"
#include "platform/plattform.h"
#include "sdcard/kartenschreiber.h"
#include "sdcard/pruefung.h"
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

// Until the image is proven, the card must not look like a finished one.
void nulleKopf(int fd, Blocklager& lager) {
    const Block block = lager.nimm();
    std::memset(block.daten(), 0, size_t(TF_KOPF));
    Kern::schreibeGanz(fd, block.daten(), TF_KOPF, 0);
}

// What the write phase leaves for the checks and the read-back.
struct Geschrieben {
    std::vector<char> kopf; // the held-back first MiB
    std::vector<Sha256::Wert> bloecke;
    Sha256::Wert gesamt{};
    qint64 position = 0;
};

// Streams the image from `quelle` onto the card behind its zeroed head.
class Schreibphase {
  public:
    Schreibphase(Stand& status, int strom, int karte, Blocklager& puffer, qint64 umfang)
        : stand(status), quelle(strom), fd(karte), lager(puffer), groesseRoh(umfang),
          sektor(Plattform::sektorGroesse(karte)), schreiber(karte, TIEFE) {
        uhr.start();
    }

    Geschrieben los() {
        while (naechsterBlock()) {
            if (stand.abbruch()) {
                // The writer stops with the cancel after its current block.
                schreiber.ende();
                stand.pruefeAbbruch();
            }
        }
        schreiber.ende();
        g.gesamt = gesamt.ende();
        return std::move(g);
    }

  private:
    Stand& stand;
    const int quelle;
    const int fd;
    Blocklager& lager;
    const qint64 groesseRoh;
    // A card reader with 4 KiB sectors refuses a last write of 512-byte sectors.
    const qint64 sektor;
    Geschrieben g;
    Sha256 gesamt;
    Sha256 einzeln;
    QElapsedTimer uhr;
    Kartenschreiber schreiber;

    // Runs once a block is on the card: a cancel is seen after the block
    // under way, and the progress shows what is on the card, not what is decoded.
    std::function<void()> fortschritt(qint64 bis) {
        return [this, bis] {
            stand.pruefeAbbruch();
            zeigeFortschritt(stand, uhr, bis, groesseRoh);
        };
    }

    // The first block goes to the card piece by piece as it is decoded,
    // behind the held-back head: the card need not wait for all of it.
    // Returns how much of the block is on its way.
    qint64 schreibeAnfang(const Block& block, Fuellung& f) {
        qint64 vorab = TF_KOPF;
        while (vorab + TF_KOPF < TF_BLOCK &&
               fuelle(quelle, block.daten(), vorab + TF_KOPF, f, gesamt, einzeln)) {
            schreiber.schreibe(block, vorab, TF_KOPF, vorab, {});
            vorab += TF_KOPF;
        }
        return vorab;
    }

    // Decodes and hands on one block; false once the image has ended.
    bool naechsterBlock() {
        Block block = lager.nimm();
        Fuellung f;
        const qint64 vorab = g.position == 0 ? schreibeAnfang(block, f) : 0;
        fuelle(quelle, block.daten(), TF_BLOCK, f, gesamt, einzeln);
        const qint64 n = f.n;
        if (n == 0) return false;
        if (g.position == 0 && n < TF_KOPF) {
            // The stream ended inside the first MiB. Only an image that the
            // list names with this size and checksum is merely too small; any
            // other is a broken stream, which the checks after it report.
            if (n > groesseRoh)
                throw TFFehler(QStringLiteral("Das Image ist größer als angegeben."));
            g.position = n;
            return false;
        }
        const qint64 w = Image::aufSektor(n, sektor);
        g.bloecke.push_back(einzeln.ende());
        if (g.position == 0) g.kopf.assign(block.daten(), block.daten() + TF_KOPF);
        if (g.position > 0 && f.nullen) {
            block = {};
            schreiber.nullen(w, g.position, fortschritt(g.position + n));
        } else {
            std::memset(block.daten() + n, 0, size_t(w - n));
            schreiber.schreibe(std::move(block), vorab, w - vorab, g.position + vorab,
                               fortschritt(g.position + n));
        }
        if (g.position + n > groesseRoh) {
            schreiber.ende();
            throw TFFehler(QStringLiteral("Das Image ist größer als angegeben."));
        }
        g.position += n;
        return true;
    }
};

// Throws unless the stream was exactly the image the list names.
void pruefeImage(const Geschrieben& g, qint64 groesseRoh, const QString& sha256Roh) {
    if (g.position != groesseRoh || Kern::hex(g.gesamt) != sha256Roh.toLower())
        throw TFFehler(QStringLiteral(
            "Das Image passt nicht zur Prüfsumme der Geräteliste. Es wurde nichts Brauchbares "
            "geschrieben, bitte noch einmal starten."));
    // An image under 1 MiB, even an empty one listed with size 0, may pass the
    // check above, but has no head to write.
    if (g.kopf.empty()) throw TFFehler(QStringLiteral("Das Image ist zu klein."));
}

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

std::optional<QString> Kern::schreibeImage(Stand& stand, const QString& datei, int fd,
                                           const QString& sha256Roh, qint64 groesseRoh,
                                           const std::optional<Stoerung>& stoerung) {
    Blocklager lager(PUFFER, TF_BLOCK);
    // The decoder starts first, so that the first block is ready sooner.
    std::optional<Strom> strom;
    try {
        strom = entpackStrom(datei);
    } catch (...) {
        nulleKopf(fd, lager);
        throw;
    }
    Abschluss abschluss(strom->ende);
    nulleKopf(fd, lager);
    const Geschrieben g = Schreibphase(stand, strom->fd, fd, lager, groesseRoh).los();
    abschluss.jetzt();
    pruefeImage(g, groesseRoh, sha256Roh);
    return vollende(stand, fd, lager, g, sha256Roh, groesseRoh, stoerung);
}
