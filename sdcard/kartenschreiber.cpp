#include "sdcard/kartenschreiber.h"
#include "sdcard/sdcard.h"

#include <algorithm>
#include <cstring>

namespace {

// Zeros go to the card in whole blocks too: a reader serves few large
// requests faster than many small ones.
constexpr qint64 NULLBLOCK = TF_BLOCK;

} // namespace

Kartenschreiber::Kartenschreiber(int karte, size_t wartende)
    : fd(karte), schlange(wartende), faden([this] { schleife(); }) {}

Kartenschreiber::~Kartenschreiber() {
    schlange.stoppen();
}

void Kartenschreiber::schreibe(Block block, qint64 von, qint64 laenge, qint64 stelle,
                               std::function<void()> danach) {
    stelleAn({std::move(block), von, laenge, stelle, std::move(danach)});
}

void Kartenschreiber::nullen(qint64 laenge, qint64 stelle, std::function<void()> danach) {
    stelleAn({Block(), 0, laenge, stelle, std::move(danach)});
}

void Kartenschreiber::stelleAn(Stueck stueck) {
    // Refused only after an error, which the queue carries.
    if (!schlange.rein(std::move(stueck))) schlange.pruefe();
}

void Kartenschreiber::ende() {
    schlange.schliessen();
    if (faden.joinable()) faden.join();
    schlange.pruefe();
}

void Kartenschreiber::schleife() {
    // Made on the first block of zeros only: many images have none.
    std::optional<Blocklager> nullen;
    Block nullblock;
    try {
        while (std::optional<Stueck> stueck = schlange.raus()) {
            if (stueck->block) {
                Kern::schreibeGanz(fd, stueck->block.daten() + stueck->von, stueck->laenge,
                                   stueck->stelle);
            } else {
                if (!nullblock) {
                    nullblock = nullen.emplace(1, NULLBLOCK).nimm();
                    std::memset(nullblock.daten(), 0, size_t(NULLBLOCK));
                }
                for (qint64 von = 0; von < stueck->laenge; von += NULLBLOCK)
                    Kern::schreibeGanz(fd, nullblock.daten(),
                                       std::min(NULLBLOCK, stueck->laenge - von),
                                       stueck->stelle + von);
            }
            if (stueck->danach) stueck->danach();
        }
    } catch (...) {
        // After an error nothing more goes to the card; what waits is dropped
        // and its buffers go back.
        schlange.stoppen(std::current_exception());
    }
}
