#include "platform/linux/griff.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

namespace Ersatz {

Griff::~Griff() {
    if (fd >= 0) ::close(fd);
}

Griff& Griff::operator=(Griff&& anderer) noexcept {
    if (this != &anderer) {
        if (fd >= 0) ::close(fd);
        fd = anderer.loslassen();
    }
    return *this;
}

int Griff::loslassen() {
    const int alt = fd;
    fd = -1;
    return alt;
}

Griff oeffne(const QString& pfad, int flags, unsigned modus) {
    return Griff(::open(QFile::encodeName(pfad).constData(), flags | O_CLOEXEC, modus));
}

} // namespace Ersatz
