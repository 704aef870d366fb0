#include "sdcard/kartenschreiber.h"
#include "sdcard/sdcard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Zeros go to the card in whole blocks too: a reader serves few large
// requests faster than many small ones.
constexpr qint64 NULLBLOCK = TF_BLOCK;

} // namespace

Kartenschreiber::Kartenschreiber(int karte, std::vector<char*> puffer, size_t wartende)
    : fd(karte), tiefe(std::max<size_t>(wartende, 1)), freie(std::move(puffer)),
      faden([this] { schleife(); }) {}

Kartenschreiber::~Kartenschreiber() {
    {
        std::lock_guard lock(sperre);
        schlange.clear();
        schluss = true;
    }
    signal.notify_all();
    faden.join();
    std::free(nullblock);
}

char* Kartenschreiber::frei() {
    std::unique_lock lock(sperre);
    signal.wait(lock, [this] { return fehler || !freie.empty(); });
    if (fehler) std::rethrow_exception(fehler);
    char* puffer = freie.back();
    freie.pop_back();
    return puffer;
}

void Kartenschreiber::zurueck(char* puffer) {
    {
        std::lock_guard lock(sperre);
        freie.push_back(puffer);
    }
    signal.notify_all();
}

void Kartenschreiber::schreibe(char* puffer, const char* daten, qint64 laenge, qint64 stelle,
                               std::function<void()> danach) {
    stelleAn({puffer, daten, laenge, stelle, std::move(danach)});
}

void Kartenschreiber::nullen(qint64 laenge, qint64 stelle, std::function<void()> danach) {
    if (!nullblock) {
        // Made on the first block of zeros only: many images have none.
        nullblock = static_cast<char*>(std::aligned_alloc(4096, NULLBLOCK));
        if (!nullblock) throw std::bad_alloc();
        std::memset(nullblock, 0, size_t(NULLBLOCK));
    }
    stelleAn({nullptr, nullptr, laenge, stelle, std::move(danach)});
}

void Kartenschreiber::stelleAn(Stueck stueck) {
    std::unique_lock lock(sperre);
    signal.wait(lock, [this] { return fehler || schlange.size() < tiefe; });
    if (fehler) {
        if (stueck.puffer) freie.push_back(stueck.puffer);
        std::rethrow_exception(fehler);
    }
    schlange.push_back(std::move(stueck));
    lock.unlock();
    signal.notify_all();
}

void Kartenschreiber::warte() {
    std::unique_lock lock(sperre);
    signal.wait(lock, [this] { return fehler || (schlange.empty() && !schreibtGerade); });
    if (fehler) std::rethrow_exception(fehler);
}

void Kartenschreiber::schleife() {
    std::unique_lock lock(sperre);
    for (;;) {
        signal.wait(lock, [this] { return schluss || !schlange.empty(); });
        if (schlange.empty()) return;
        Stueck stueck = std::move(schlange.front());
        schlange.pop_front();
        schreibtGerade = true;
        lock.unlock();
        signal.notify_all();

        std::exception_ptr e;
        try {
            if (stueck.daten)
                Kern::schreibeGanz(fd, stueck.daten, stueck.laenge, stueck.stelle);
            else
                for (qint64 von = 0; von < stueck.laenge; von += NULLBLOCK)
                    Kern::schreibeGanz(fd, nullblock, std::min(NULLBLOCK, stueck.laenge - von),
                                       stueck.stelle + von);
            if (stueck.danach) stueck.danach();
        } catch (...) {
            e = std::current_exception();
        }

        lock.lock();
        schreibtGerade = false;
        if (stueck.puffer) freie.push_back(stueck.puffer);
        if (e && !fehler) fehler = e;
        // After an error nothing more goes to the card.
        if (fehler) schlange.clear();
        signal.notify_all();
    }
}
