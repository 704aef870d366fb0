/*
 * Opens files so that programs started later do not inherit the descriptor.
 */
#include "platform/linux/griff.h"

#include <fcntl.h>

namespace Ersatz {

Fd oeffne(const std::string& pfad, int flags, unsigned modus) {
    return Fd(::open(pfad.c_str(), flags | O_CLOEXEC, modus));
}

} // namespace Ersatz
