#include "platform/linux/griff.h"

#include <QFile>
#include <fcntl.h>

namespace Ersatz {

Fd oeffne(const QString& pfad, int flags, unsigned modus) {
    return Fd(::open(QFile::encodeName(pfad).constData(), flags | O_CLOEXEC, modus));
}

} // namespace Ersatz
