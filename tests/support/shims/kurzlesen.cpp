// LD_PRELOAD shim: a card whose end cannot be read. Positioned reads of the
// card deliver nothing from TORVI_SHIM_AB on, as if the device ended there.
#include "treffer.h"

extern "C" ssize_t pread64(int fd, void* daten, size_t anzahl, off_t versatz) {
    static const auto echt = shim::echt<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    if (shim::istKarte(fd)) {
        const long long grenze = shim::ab();
        if (versatz >= grenze) return 0;
        if (versatz + static_cast<long long>(anzahl) > grenze) anzahl = size_t(grenze - versatz);
    }
    return echt(fd, daten, anzahl, versatz);
}

extern "C" ssize_t pread(int fd, void* daten, size_t anzahl, off_t versatz) {
    return pread64(fd, daten, anzahl, versatz);
}
