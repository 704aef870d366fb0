#include "tests/support/karten/schreibschranke.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one barrier of the process; the replaced writes below consult it.
struct Zustand {
    std::mutex sperre;
    std::condition_variable wechsel;
    bool aktiv = false;
    dev_t geraet = 0;
    qint64 ab = 0;
    bool offen = false;
    bool weg = false;
    int wartende = 0;
};

Zustand& zustand() {
    static Zustand z;
    return z;
}

bool istKarte(int fd, dev_t geraet) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == geraet;
}

// Whether the write must fail: the card was pulled while it waited or before.
bool gescheitert(int fd, qint64 versatz, size_t anzahl) {
    Zustand& z = zustand();
    std::unique_lock lock(z.sperre);
    if (!z.aktiv || !istKarte(fd, z.geraet)) return false;
    if (z.weg) return true;
    if (z.offen || versatz + qint64(anzahl) <= z.ab) return false;
    ++z.wartende;
    z.wechsel.notify_all();
    z.wechsel.wait(lock, [&] { return z.offen || z.weg; });
    --z.wartende;
    z.wechsel.notify_all();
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
    struct stat info {};
    const bool da = ::stat(QFile::encodeName(geraet).constData(), &info) == 0;
    Zustand& z = zustand();
    std::lock_guard lock(z.sperre);
    z.aktiv = da;
    z.geraet = info.st_rdev;
    z.ab = ab;
    z.offen = false;
    z.weg = false;
}

Schreibschranke::~Schreibschranke() {
    frei();
    Zustand& z = zustand();
    std::unique_lock lock(z.sperre);
    z.wechsel.wait(lock, [&] { return z.wartende == 0; });
    z.aktiv = false;
}

bool Schreibschranke::wartet(double sekunden) {
    Zustand& z = zustand();
    std::unique_lock lock(z.sperre);
    return z.wechsel.wait_for(lock, std::chrono::duration<double>(sekunden),
                              [&] { return z.wartende > 0; });
}

void Schreibschranke::frei() {
    Zustand& z = zustand();
    {
        std::lock_guard lock(z.sperre);
        z.offen = true;
    }
    z.wechsel.notify_all();
}

void Schreibschranke::abgezogen() {
    Zustand& z = zustand();
    {
        std::lock_guard lock(z.sperre);
        z.weg = true;
    }
    z.wechsel.notify_all();
}
