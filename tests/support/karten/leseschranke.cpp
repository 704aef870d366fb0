#include "tests/support/karten/leseschranke.h"

#include "tests/support/karten/schranke.h"

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The one barrier of the process; the replaced reads below consult it.
struct Zustand : Schranke {
    Leseschranke::Art art = Leseschranke::Art::Halten;
};

Zustand& zustand() {
    static Zustand z;
    return z;
}

// Whether the read waited or must deliver nothing.
bool aufgehalten(int fd, qint64 versatz, size_t anzahl) {
    Zustand& z = zustand();
    std::unique_lock lock(z.sperre);
    if (!z.aktiv || z.offen || !z.reicht(versatz, anzahl) || !z.trifft(fd)) return false;
    if (z.art == Leseschranke::Art::Enden) return true;
    z.halten(lock, [&] { return z.offen; });
    return false;
}

using Pread = ssize_t (*)(int, void*, size_t, off_t);

ssize_t lesen(const char* name, int fd, void* daten, size_t anzahl, off_t versatz) {
    static const auto echt = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, name));
    if (aufgehalten(fd, versatz, anzahl)) {
        // The card ends at the barrier: what lies before it still comes.
        const qint64 bis = zustand().ab;
        if (versatz >= bis) return 0;
        anzahl = size_t(bis - versatz);
    }
    return echt(fd, daten, anzahl, versatz);
}

} // namespace

extern "C" ssize_t pread64(int fd, void* daten, size_t anzahl, off_t versatz) {
    return lesen("pread64", fd, daten, anzahl, versatz);
}

extern "C" ssize_t pread(int fd, void* daten, size_t anzahl, off_t versatz) {
    return lesen("pread", fd, daten, anzahl, versatz);
}

Leseschranke::Leseschranke(const QString& geraet, qint64 ab, Art art) {
    Zustand& z = zustand();
    std::lock_guard lock(z.sperre);
    z.stellen(geraet, ab);
    z.art = art;
}

Leseschranke::~Leseschranke() {
    zustand().abbauen();
}

bool Leseschranke::wartet(double sekunden) {
    return zustand().wartet(sekunden);
}

void Leseschranke::frei() {
    zustand().frei();
}
