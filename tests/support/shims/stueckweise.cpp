// LD_PRELOAD shim: a card that transfers in small pieces and is interrupted by
// signals. Every other positioned read or write of the card fails with EINTR;
// the others move at most 64 KiB, so callers must continue at the right offset.
#include "treffer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>

namespace {

constexpr size_t STUECK = 65536;
std::atomic<unsigned> aufrufe{0};

bool unterbrochen() {
    return aufrufe.fetch_add(1) % 2 == 0;
}

// Tells the test that the card's transfers really went through here.
__attribute__((destructor)) void bericht() {
    std::fprintf(stderr, "stueckweise: %u Aufrufe\n", aufrufe.load());
}

} // namespace

extern "C" ssize_t pwrite64(int fd, const void* daten, size_t anzahl, off_t versatz) {
    using Echt = ssize_t (*)(int, const void*, size_t, off_t);
    static const Echt echt = reinterpret_cast<Echt>(dlsym(RTLD_NEXT, "pwrite64"));
    if (shim::istKarte(fd)) {
        if (unterbrochen()) {
            errno = EINTR;
            return -1;
        }
        if (anzahl > STUECK) anzahl = STUECK;
    }
    return echt(fd, daten, anzahl, versatz);
}

extern "C" ssize_t pwrite(int fd, const void* daten, size_t anzahl, off_t versatz) {
    return pwrite64(fd, daten, anzahl, versatz);
}

extern "C" ssize_t pread64(int fd, void* daten, size_t anzahl, off_t versatz) {
    using Echt = ssize_t (*)(int, void*, size_t, off_t);
    static const Echt echt = reinterpret_cast<Echt>(dlsym(RTLD_NEXT, "pread64"));
    if (shim::istKarte(fd)) {
        if (unterbrochen()) {
            errno = EINTR;
            return -1;
        }
        if (anzahl > STUECK) anzahl = STUECK;
    }
    return echt(fd, daten, anzahl, versatz);
}

extern "C" ssize_t pread(int fd, void* daten, size_t anzahl, off_t versatz) {
    return pread64(fd, daten, anzahl, versatz);
}
