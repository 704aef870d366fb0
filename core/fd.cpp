/*
 * Loops over pwrite or write until the buffer is out, one counter moving pointer, remaining length
 * and offset together.
 */
#include "core/fd.h"

#include <cerrno>
#include <unistd.h>

int schreibeAlles(int fd, const char* daten, qint64 anzahl, qint64 versatz) {
    qint64 geschrieben = 0;
    while (geschrieben < anzahl) {
        const size_t rest = size_t(anzahl - geschrieben);
        const ssize_t n =
            versatz >= 0 ? ::pwrite(fd, daten + geschrieben, rest, off_t(versatz + geschrieben))
                         : ::write(fd, daten + geschrieben, rest);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        // With 10 bytes at `versatz` 100, a short write of 4 leaves 6 for offset 104.
        geschrieben += n;
    }
    return 0;
}
