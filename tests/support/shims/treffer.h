#pragma once

// Shared by the fault shims: is this descriptor the card under test?
// TORVI_SHIM_GERAET names the device (or the file or folder that a shim for
// disks aims at); TORVI_SHIM_AB the byte offset from which the fault applies. And the C library's
// own function that a shim wraps.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

namespace shim {

inline bool istKarte(int fd) {
    const char* geraet = std::getenv("TORVI_SHIM_GERAET");
    if (!geraet) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char ziel[PATH_MAX];
    const ssize_t n = ::readlink(link, ziel, sizeof ziel - 1);
    if (n <= 0) return false;
    ziel[n] = '\0';
    return std::strcmp(ziel, geraet) == 0;
}

inline long long ab() {
    const char* wert = std::getenv("TORVI_SHIM_AB");
    return wert ? std::atoll(wert) : 0;
}

// The next definition of `name` after this library: the C library's.
template <typename Funktion> Funktion echt(const char* name) {
    return reinterpret_cast<Funktion>(::dlsym(RTLD_NEXT, name));
}

} // namespace shim
