#include "sdcard/entpackung.h"

#include "platform/plattform.h"
#include "sdcard/pruefung.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Blocks decoded ahead of the card: 20 MiB of real data, and further with
// blocks of zeros, which take no buffer, up to 64 MiB in all. That carries the
// card through the slow stretches of decoding real data.
constexpr size_t PUFFER = 5;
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

TFFehler zuGross() {
    return TFFehler(QStringLiteral("Das Image ist größer als angegeben."));
}

} // namespace

Entpackung::Entpackung(const Stand& status, const QString& datei, qint64 umfang, const Takt& takt)
    : Entpackung(status, Fd(::open(QFile::encodeName(datei).constData(), O_RDONLY | O_CLOEXEC)),
                 datei, umfang, takt) {}

Entpackung::Entpackung(const Stand& status, Fd datei, const QString& name, qint64 umfang,
                       const Takt& takt)
    : stand(status), groesseRoh(umfang), quelle(std::move(datei)), puffer(PUFFER, TF_BLOCK),
      schlange(TIEFE), faden([this, name, takt](const Halt& halt) { lies(halt, name, takt); }) {}

Entpackung::~Entpackung() {
    schlange.stoppen();
    faden.beenden();
    // Only now: the reading thread may have used the stream till here.
    if (strom) strom->ende();
}

Geschrieben Entpackung::ende() {
    faden.warten();
    if (strom) strom->ende();
    if (fehler) std::rethrow_exception(fehler);
    return std::move(g);
}

void Entpackung::lies(const Halt& halt, const QString& name, const Takt& takt) {
    // The decoder's threads start from this one and carry its name: one
    // decoding is told apart from the cards' threads by it.
    Plattform::fadenName("entpacken");
    try {
        strom = Kern::entpackStrom(std::move(quelle), name, takt);
    } catch (...) {
        // Reported once the card's head is zero, as any other end of the image.
        fehler = std::current_exception();
        schlange.schliessen();
        return;
    }
    Sha256 gesamt, einzeln;
    try {
        while (naechsterBlock(halt, gesamt, einzeln))
            // A cancel ends the decoding after the block handed on; the card
            // stops behind that block.
            stand.pruefeAbbruch();
        g.gesamt = gesamt.ende();
    } catch (...) {
        fehler = std::current_exception();
    }
    schlange.schliessen();
}

bool Entpackung::naechsterBlock(const Halt& halt, Sha256& gesamt, Sha256& einzeln) {
    Block block = puffer.nimm(halt);
    if (!block) return false;
    Fuellung f;
    // The first block goes to the card piece by piece as it is decoded,
    // behind the held-back head: the card need not wait for all of it.
    qint64 vorab = 0;
    if (g.position == 0)
        for (vorab = TF_KOPF; vorab + TF_KOPF < TF_BLOCK &&
                              fuelle(strom->fd, block.daten(), vorab + TF_KOPF, f, gesamt, einzeln);
             vorab += TF_KOPF)
            if (!schlange.rein({block, vorab, TF_KOPF, vorab, -1}, halt)) return false;
    fuelle(strom->fd, block.daten(), TF_BLOCK, f, gesamt, einzeln);
    const qint64 n = f.n;
    if (n == 0) return false;
    if (g.position == 0 && n < TF_KOPF) {
        // The stream ended inside the first MiB. Only an image that the list
        // names with this size and checksum is merely too small; any other is
        // a broken stream, which the checks after it report.
        if (n > groesseRoh) throw zuGross();
        g.position = n;
        return false;
    }
    g.bloecke.push_back(einzeln.ende());
    if (g.position == 0) g.kopf.assign(block.daten(), block.daten() + TF_KOPF);
    Kartenstueck stueck{{}, 0, n, g.position, g.position + n};
    if (g.position == 0 || !f.nullen) {
        // A card takes whole sectors: what follows the image in its last
        // sector is zero, whatever the card's sector size.
        std::memset(block.daten() + n, 0, size_t(Image::aufSektor(n, TF_KOPF) - n));
        stueck = {std::move(block), vorab, n - vorab, g.position + vorab, g.position + n};
    }
    if (!schlange.rein(std::move(stueck), halt)) return false;
    if (g.position + n > groesseRoh) throw zuGross();
    g.position += n;
    return true;
}
