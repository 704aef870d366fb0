#include "sdcard/kartenschreiber.h"

#include "platform/plattform.h"
#include "sdcard/pruefung.h"
#include "sdcard/sdcard.h"

#include <algorithm>
#include <cstring>

namespace {

// Zeros go to the card in whole blocks too: a reader serves few large
// requests faster than many small ones.
constexpr qint64 NULLBLOCK = TF_BLOCK;

// A block of zeros, made zero only as far as it is used: many images have
// no block of zeros, and the head needs only its first MiB.
class Nullen {
  public:
    const char* bis(qint64 anzahl) {
        if (anzahl > genullt) {
            std::memset(block.daten() + genullt, 0, size_t(anzahl - genullt));
            genullt = anzahl;
        }
        return block.daten();
    }

  private:
    Blocklager lager{1, size_t(NULLBLOCK)};
    Block block = lager.nimm();
    qint64 genullt = 0;
};

} // namespace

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
        Kern::schreibeGanz(fd, nullen.bis(TF_KOPF), TF_KOPF, 0);
        // A card reader with 4 KiB sectors refuses a last write of 512-byte sectors.
        const qint64 sektor = Plattform::sektorGroesse(fd);
        while (const std::optional<Kartenstueck> s = schlange.raus()) {
            const qint64 w = Image::aufSektor(s->laenge, sektor);
            if (s->block)
                Kern::schreibeGanz(fd, s->block.daten() + s->von, w, s->stelle);
            else
                for (qint64 von = 0; von < w; von += NULLBLOCK) {
                    const qint64 stueck = std::min(NULLBLOCK, w - von);
                    Kern::schreibeGanz(fd, nullen.bis(stueck), stueck, s->stelle + von);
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
