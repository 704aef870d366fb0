// LD_PRELOAD shim: a disk that takes writes but will not make them durable.
// fsync and fdatasync of the file or folder named by TORVI_SHIM_GERAET fail
// with EIO; every other descriptor is flushed as usual.
#include "treffer.h"

#include <cerrno>

extern "C" int fsync(int fd) {
    static const auto echt = shim::echt<int (*)(int)>("fsync");
    if (shim::istKarte(fd)) {
        errno = EIO;
        return -1;
    }
    return echt(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto echt = shim::echt<int (*)(int)>("fdatasync");
    if (shim::istKarte(fd)) {
        errno = EIO;
        return -1;
    }
    return echt(fd);
}
