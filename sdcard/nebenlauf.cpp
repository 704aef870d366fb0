#include "sdcard/nebenlauf.h"

#include <utility>

Nebenlauf::Nebenlauf() : faden([this] { schleife(); }) {}

Nebenlauf::~Nebenlauf() {
    {
        std::unique_lock lock(sperre);
        signal.wait(lock, [this] { return !beschaeftigt; });
        schluss = true;
    }
    signal.notify_all();
    faden.join();
}

void Nebenlauf::los(std::function<void()> arbeit) {
    std::unique_lock lock(sperre);
    signal.wait(lock, [this] { return !beschaeftigt; });
    naechste = std::move(arbeit);
    beschaeftigt = true;
    lock.unlock();
    signal.notify_all();
}

void Nebenlauf::warte() {
    std::unique_lock lock(sperre);
    signal.wait(lock, [this] { return !beschaeftigt; });
    if (fehler) std::rethrow_exception(std::exchange(fehler, nullptr));
}

void Nebenlauf::schleife() {
    std::unique_lock lock(sperre);
    for (;;) {
        signal.wait(lock, [this] { return beschaeftigt || schluss; });
        if (!beschaeftigt) return;
        std::function<void()> arbeit = std::move(naechste);
        lock.unlock();
        std::exception_ptr e;
        try {
            arbeit();
        } catch (...) {
            e = std::current_exception();
        }
        lock.lock();
        if (e && !fehler) fehler = e;
        beschaeftigt = false;
        signal.notify_all();
    }
}
