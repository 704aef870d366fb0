// LD_PRELOAD shim: a card that transfers in small pieces and is interrupted by
// signals. Every other positioned read or write of the card fails with EINTR;
// the others move at most 64 KiB, so callers must continue at the right offset.
#include "treffer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

constexpr size_t STUECK = 65536;
std::atomic<unsigned> aufrufe{0};

// False when this transfer of the card is interrupted; otherwise cuts it to a piece.
bool stueckweise(int fd, size_t& anzahl) {
    if (!shim::istKarte(fd)) return true;
    if (aufrufe.fetch_add(1) % 2 == 0) {
        errno = EINTR;
        return false;
    }
    if (anzahl > STUECK) anzahl = STUECK;
    return true;
}

// Tells the test that the card's transfers really went through here.
__attribute__((destructor)) void bericht() {
    std::fprintf(stderr, "stueckweise: %u Aufrufe\n", aufrufe.load());
}

} // namespace

extern "C" ssize_t pwrite64(int fd, const void* daten, size_t anzahl, off_t versatz) {
    static const auto echt = shim::echt<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    return stueckweise(fd, anzahl) ? echt(fd, daten, anzahl, versatz) : -1;
}

extern "C" ssize_t pwrite(int fd, const void* daten, size_t anzahl, off_t versatz) {
    return pwrite64(fd, daten, anzahl, versatz);
}

extern "C" ssize_t pread64(int fd, void* daten, size_t anzahl, off_t versatz) {
    static const auto echt = shim::echt<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    return stueckweise(fd, anzahl) ? echt(fd, daten, anzahl, versatz) : -1;
}

extern "C" ssize_t pread(int fd, void* daten, size_t anzahl, off_t versatz) {
    return pread64(fd, daten, anzahl, versatz);
}
