#include "platform/fd.h"

#include <fcntl.h>
#include <unistd.h>

void Fd::schliessen() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Fd Fd::kopie() const {
    return Fd(fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}
