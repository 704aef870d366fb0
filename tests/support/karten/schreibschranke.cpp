#include "tests/support/karten/schreibschranke.h"

#include "tests/support/karten/schranke.h"

#include <cerrno>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The one barrier of the process; the replaced writes below consult it.
struct Zustand : Schranke {
    bool weg = false;
};

Zustand& zustand() {
    static Zustand z;
    return z;
}

// Whether the write must fail: the card was pulled while it waited or before.
bool gescheitert(int fd, qint64 versatz, size_t anzahl) {
    Zustand& z = zustand();
    std::unique_lock lock(z.sperre);
    if (!z.aktiv || !z.trifft(fd)) return false;
    if (z.weg) return true;
    if (z.offen || !z.reicht(versatz, anzahl)) return false;
    z.halten(lock, [&] { return z.offen || z.weg; });
    return z.weg;
}

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

ssize_t schreiben(const char* name, int fd, const void* daten, size_t anzahl, off_t versatz) {
    static const auto echt = reinterpret_cast<Pwrite>(::dlsym(RTLD_NEXT, name));
    if (gescheitert(fd, versatz, anzahl)) {
        // What a reader answers for a card that left it.
        errno = ENXIO;
        return -1;
    }
    return echt(fd, daten, anzahl, versatz);
}

} // namespace

extern "C" ssize_t pwrite64(int fd, const void* daten, size_t anzahl, off_t versatz) {
    return schreiben("pwrite64", fd, daten, anzahl, versatz);
}

extern "C" ssize_t pwrite(int fd, const void* daten, size_t anzahl, off_t versatz) {
    return schreiben("pwrite", fd, daten, anzahl, versatz);
}

Schreibschranke::Schreibschranke(const QString& geraet, qint64 ab) {
    Zustand& z = zustand();
    std::lock_guard lock(z.sperre);
    z.stellen(geraet, ab);
    z.weg = false;
}

Schreibschranke::~Schreibschranke() {
    zustand().abbauen();
}

bool Schreibschranke::wartet(double sekunden) {
    return zustand().wartet(sekunden);
}

void Schreibschranke::frei() {
    zustand().frei();
}

void Schreibschranke::abgezogen() {
    Zustand& z = zustand();
    {
        std::lock_guard lock(z.sperre);
        z.weg = true;
    }
    z.wechsel.notify_all();
}
