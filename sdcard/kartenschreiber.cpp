#include "sdcard/kartenschreiber.h"

#include "platform/plattform.h"
#include "sdcard/pruefung.h"
#include "sdcard/sdcard.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include <sys/mman.h>

namespace {

// Zeros go to the card in whole blocks too: a reader serves few large
// requests faster than many small ones.
constexpr qint64 NULLBLOCK = TF_BLOCK;

// A block of zeros for every card's writer. A mapping that is only ever read
// takes no memory where the system backs it with its one page of zeros, and
// no more than a buffer of its own where it does not.
class Nullen {
  public:
    Nullen()
        : bereich(
              ::mmap(nullptr, size_t(NULLBLOCK), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
        if (bereich == MAP_FAILED) throw std::bad_alloc();
    }
    ~Nullen() { ::munmap(bereich, size_t(NULLBLOCK)); }
    Nullen(const Nullen&) = delete;
    Nullen& operator=(const Nullen&) = delete;

    const char* daten() const { return static_cast<const char*>(bereich); }

  private:
    void* const bereich;
};

} // namespace

void Image::flushe(int fd) {
    if (!Plattform::vollFlush(fd))
        throw TFFehler(QStringLiteral("Die Karte hat nicht bestätigt, dass sie das Geschriebene "
                                      "behält (%1). Bitte eine andere SD-Karte oder einen anderen "
                                      "Kartenleser verwenden.")
                           .arg(Plattform::fehlertext(errno)));
}

void Image::nulleKopf(int fd) {
    const Nullen nullen;
    Kern::schreibeGanz(fd, nullen.daten(), TF_KOPF, 0);
    flushe(fd);
}

Kartenschreiber::Kartenschreiber(int karte, Blockschlange<Kartenstueck>& stuecke,
                                 std::function<void(qint64)> nachBlock)
    : fd(karte), schlange(stuecke), geschrieben(std::move(nachBlock)),
      faden([this] { schleife(); }) {}

Kartenschreiber::~Kartenschreiber() {
    schlange.stoppen();
}

void Kartenschreiber::ende() {
    faden.warten();
    if (fehler) std::rethrow_exception(fehler);
}

void Kartenschreiber::schleife() {
    try {
        Nullen nullen;
        Kern::schreibeGanz(fd, nullen.daten(), TF_KOPF, 0);
        Image::flushe(fd);
        // A card reader with 4 KiB sectors refuses a last write of 512-byte sectors.
        const qint64 sektor = Plattform::sektorGroesse(fd);
        while (const std::optional<Kartenstueck> s = schlange.raus()) {
            const qint64 w = Image::aufSektor(s->laenge, sektor);
            if (s->block)
                Kern::schreibeGanz(fd, s->block.daten() + s->von, w, s->stelle);
            else
                for (qint64 von = 0; von < w; von += NULLBLOCK) {
                    const qint64 stueck = std::min(NULLBLOCK, w - von);
                    Kern::schreibeGanz(fd, nullen.daten(), stueck, s->stelle + von);
                }
            if (s->bis >= 0 && geschrieben) geschrieben(s->bis);
        }
    } catch (...) {
        // After an error nothing more goes to the card; what waits is dropped
        // and its buffers go back.
        fehler = std::current_exception();
        schlange.stoppen(fehler);
    }
}
