// LD_PRELOAD shim for benchmarks: a card as slow as a real one in a USB reader.
// Positioned reads and writes of block devices go through one at a time and
// each takes at least bytes / rate; TORVI_DROSSEL_SCHREIBEN and
// TORVI_DROSSEL_LESEN give the rates in MB/s (10^6 bytes), unset or 0 means
// unthrottled. At exit it reports per direction on standard error the bytes,
// the card's own time and when the first request began and the last ended
// (seconds since the epoch), so that a benchmark sees the card's idle gaps.
// With TORVI_DROSSEL_JE_KARTE=1 each block device is a card in a reader of
// its own, at the full rate; the report adds them up.
#include "treffer.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <sys/stat.h>

namespace {

using Uhr = std::chrono::steady_clock;

struct Richtung {
    long long bytes = 0;
    double eigen = 0;
    double erster = 0;
    double letzter = 0;
};

// The card serves one request at a time, like a reader on one USB endpoint.
std::mutex karte;
std::mutex zaehler; // guards the reports below
Richtung schreiben, lesen;

// The lock of the reader that serves `geraet`.
std::mutex& leser(dev_t geraet) {
    static const bool jeKarte = std::getenv("TORVI_DROSSEL_JE_KARTE") != nullptr &&
                                std::string_view(std::getenv("TORVI_DROSSEL_JE_KARTE")) == "1";
    if (!jeKarte) return karte;
    static std::mutex verwaltung;
    static std::map<dev_t, std::unique_ptr<std::mutex>> leser;
    std::lock_guard halten(verwaltung);
    auto& eigener = leser[geraet];
    if (!eigener) eigener = std::make_unique<std::mutex>();
    return *eigener;
}

double jetzt() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double rate(const char* name) {
    const char* wert = std::getenv(name);
    return wert ? std::atof(wert) * 1e6 : 0;
}

// The block device behind `fd`; 0 for anything else.
dev_t blockgeraet(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode) ? info.st_rdev : 0;
}

template <typename Transfer>
ssize_t gedrosselt(int fd, double proSekunde, Richtung& richtung, Transfer transfer) {
    const dev_t geraet = proSekunde > 0 ? blockgeraet(fd) : 0;
    if (geraet == 0) return transfer();
    std::lock_guard halten(leser(geraet));
    const double wand = jetzt();
    const auto beginn = Uhr::now();
    const ssize_t n = transfer();
    if (n > 0) {
        const double dauer = double(n) / proSekunde;
        {
            std::lock_guard zaehlen(zaehler);
            if (richtung.bytes == 0 || wand < richtung.erster) richtung.erster = wand;
            richtung.bytes += n;
            richtung.eigen += dauer;
        }
        std::this_thread::sleep_until(beginn + std::chrono::duration_cast<Uhr::duration>(
                                                   std::chrono::duration<double>(dauer)));
        const double ende = jetzt();
        std::lock_guard zaehlen(zaehler);
        if (ende > richtung.letzter) richtung.letzter = ende;
    }
    return n;
}

void melde(const char* name, const Richtung& r) {
    if (r.bytes > 0)
        std::fprintf(stderr, "drossel: %s %lld %.3f %.6f %.6f\n", name, r.bytes, r.eigen, r.erster,
                     r.letzter);
}

__attribute__((destructor)) void bericht() {
    melde("schreiben", schreiben);
    melde("lesen", lesen);
}

} // namespace

extern "C" ssize_t pwrite64(int fd, const void* daten, size_t anzahl, off_t versatz) {
    static const auto echt = shim::echt<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    static const double proSekunde = rate("TORVI_DROSSEL_SCHREIBEN");
    return gedrosselt(fd, proSekunde, schreiben, [&] { return echt(fd, daten, anzahl, versatz); });
}

extern "C" ssize_t pwrite(int fd, const void* daten, size_t anzahl, off_t versatz) {
    return pwrite64(fd, daten, anzahl, versatz);
}

extern "C" ssize_t pread64(int fd, void* daten, size_t anzahl, off_t versatz) {
    static const auto echt = shim::echt<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    static const double proSekunde = rate("TORVI_DROSSEL_LESEN");
    return gedrosselt(fd, proSekunde, lesen, [&] { return echt(fd, daten, anzahl, versatz); });
}

extern "C" ssize_t pread(int fd, void* daten, size_t anzahl, off_t versatz) {
    return pread64(fd, daten, anzahl, versatz);
}
