#include "tests/support/karten/leseschranke.h"

#include <QFile>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one barrier of the process; the replaced reads below consult it.
struct Zustand {
    std::mutex sperre;
    std::condition_variable wechsel;
    bool aktiv = false;
    dev_t geraet = 0;
    qint64 ab = 0;
    Leseschranke::Art art = Leseschranke::Art::Halten;
    bool offen = false;
    int wartende = 0;
};

Zustand& zustand() {
    static Zustand z;
    return z;
}

// Whether the read waited or must deliver nothing.
bool aufgehalten(int fd, qint64 versatz, size_t anzahl) {
    Zustand& z = zustand();
    std::unique_lock lock(z.sperre);
    if (!z.aktiv || z.offen || versatz + qint64(anzahl) <= z.ab) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != z.geraet) return false;
    if (z.art == Leseschranke::Art::Enden) return true;
    ++z.wartende;
    z.wechsel.notify_all();
    z.wechsel.wait(lock, [&] { return z.offen; });
    --z.wartende;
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
    struct stat info {};
    const bool da = ::stat(QFile::encodeName(geraet).constData(), &info) == 0;
    Zustand& z = zustand();
    std::lock_guard lock(z.sperre);
    z.aktiv = da;
    z.geraet = info.st_rdev;
    z.ab = ab;
    z.art = art;
    z.offen = false;
}

Leseschranke::~Leseschranke() {
    frei();
    Zustand& z = zustand();
    std::unique_lock lock(z.sperre);
    z.wechsel.wait(lock, [&] { return z.wartende == 0; });
    z.aktiv = false;
}

bool Leseschranke::wartet(double sekunden) {
    Zustand& z = zustand();
    std::unique_lock lock(z.sperre);
    return z.wechsel.wait_for(lock, std::chrono::duration<double>(sekunden),
                              [&] { return z.wartende > 0; });
}

void Leseschranke::frei() {
    Zustand& z = zustand();
    {
        std::lock_guard lock(z.sperre);
        z.offen = true;
    }
    z.wechsel.notify_all();
}
