#include "platform/linux/griff.h"

#include <fcntl.h>
#include <unistd.h>

namespace Ersatz {

void Griff::schliessen() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Griff oeffne(const std::string& pfad, int flags, unsigned modus) {
    return Griff(::open(pfad.c_str(), flags | O_CLOEXEC, modus));
}

} // namespace Ersatz
