#include "platform/fd.h"

#include <unistd.h>

void Fd::schliessen() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}
