// LD_PRELOAD shim: a card that fails in the middle of writing. Every positioned
// write to the card that reaches TORVI_SHIM_AB or beyond fails with EIO.
#include "treffer.h"

#include <cerrno>

namespace {

bool scheitert(int fd, off_t versatz, size_t anzahl) {
    return shim::istKarte(fd) && versatz + static_cast<long long>(anzahl) > shim::ab();
}

} // namespace

extern "C" ssize_t pwrite64(int fd, const void* daten, size_t anzahl, off_t versatz) {
    static const auto echt = shim::echt<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    if (scheitert(fd, versatz, anzahl)) {
        errno = EIO;
        return -1;
    }
    return echt(fd, daten, anzahl, versatz);
}

extern "C" ssize_t pwrite(int fd, const void* daten, size_t anzahl, off_t versatz) {
    return pwrite64(fd, daten, anzahl, versatz);
}
