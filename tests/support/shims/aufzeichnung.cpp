// LD_PRELOAD shim: records what a process does to the card, in the order it
// happens, so that a test can check the order of writes, flushes and reads.
// Appends one line per call on the card TORVI_SHIM_GERAET to the file
// TORVI_SHIM_PROTOKOLL:
//   w OFFSET LENGTH null|daten ok|fehler   a positioned write, and whether
//                                          it carried only zeros
//   r OFFSET LENGTH                        a positioned read
//   f                                      fsync or fdatasync
//   b                                      ioctl BLKFLSBUF
// It passes every call on, so it stacks with the fault shims (list it first).
#include "treffer.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>

namespace {

void zeile(const char* text) {
    const char* pfad = std::getenv("TORVI_SHIM_PROTOKOLL");
    if (!pfad) return;
    const int nummer = errno;
    // One write per line in append mode: lines of several threads and
    // processes never mix.
    const int fd = ::open(pfad, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t geschrieben = ::write(fd, text, std::strlen(text));
        (void)geschrieben;
        ::close(fd);
    }
    errno = nummer;
}

bool nurNullen(const void* daten, size_t anzahl) {
    const auto* b = static_cast<const unsigned char*>(daten);
    return anzahl == 0 || (b[0] == 0 && std::memcmp(b, b + 1, anzahl - 1) == 0);
}

ssize_t schreiben(const char* name, int fd, const void* daten, size_t anzahl, off_t versatz) {
    using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
    const auto echt = shim::echt<Pwrite>(name);
    if (!shim::istKarte(fd)) return echt(fd, daten, anzahl, versatz);
    const bool nullen = nurNullen(daten, anzahl);
    const ssize_t n = echt(fd, daten, anzahl, versatz);
    char text[96];
    std::snprintf(text, sizeof text, "w %lld %zu %s %s\n", static_cast<long long>(versatz), anzahl,
                  nullen ? "null" : "daten", n < 0 ? "fehler" : "ok");
    zeile(text);
    return n;
}

ssize_t lesen(const char* name, int fd, void* daten, size_t anzahl, off_t versatz) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    const auto echt = shim::echt<Pread>(name);
    if (shim::istKarte(fd)) {
        char text[64];
        std::snprintf(text, sizeof text, "r %lld %zu\n", static_cast<long long>(versatz), anzahl);
        zeile(text);
    }
    return echt(fd, daten, anzahl, versatz);
}

int flush(const char* name, int fd) {
    const auto echt = shim::echt<int (*)(int)>(name);
    const int r = echt(fd);
    if (shim::istKarte(fd)) zeile("f\n");
    return r;
}

} // namespace

extern "C" ssize_t pwrite64(int fd, const void* daten, size_t anzahl, off_t versatz) {
    return schreiben("pwrite64", fd, daten, anzahl, versatz);
}

extern "C" ssize_t pwrite(int fd, const void* daten, size_t anzahl, off_t versatz) {
    return schreiben("pwrite", fd, daten, anzahl, versatz);
}

extern "C" ssize_t pread64(int fd, void* daten, size_t anzahl, off_t versatz) {
    return lesen("pread64", fd, daten, anzahl, versatz);
}

extern "C" ssize_t pread(int fd, void* daten, size_t anzahl, off_t versatz) {
    return lesen("pread", fd, daten, anzahl, versatz);
}

extern "C" int fsync(int fd) {
    return flush("fsync", fd);
}

extern "C" int fdatasync(int fd) {
    return flush("fdatasync", fd);
}

extern "C" int ioctl(int fd, unsigned long anfrage, ...) {
    va_list rest;
    va_start(rest, anfrage);
    void* wert = va_arg(rest, void*);
    va_end(rest);
    static const auto echt = shim::echt<int (*)(int, unsigned long, void*)>("ioctl");
    const int r = echt(fd, anfrage, wert);
    if (anfrage == BLKFLSBUF && shim::istKarte(fd)) zeile("b\n");
    return r;
}
