#include "platform/linux/sysfs.h"
#include "platform/linux/griff.h"
#include "platform/linux/zeichenkette.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace Ersatz {

std::string sysfs() {
    const char* ersatz = std::getenv("TORVIFLASH_SYSFS");
    return ersatz && *ersatz ? std::string(ersatz) : std::string("/sys");
}

bool echtesSystem() {
    return sysfs() == "/sys";
}

std::string lies(const std::string& pfad) {
    const Fd f = oeffne(pfad, O_RDONLY);
    if (!f.offen()) return {};
    // A kernel attribute comes whole with the first read.
    char puffer[4096];
    ssize_t n;
    while ((n = ::read(f.get(), puffer, sizeof puffer - 1)) < 0 && errno == EINTR) {
    }
    const std::string text(puffer, size_t(std::max<ssize_t>(n, 0)));
    return getrimmt(text.substr(0, text.find('\n')));
}

int64_t liesZahl(const std::string& pfad, int64_t standard) {
    return alsZahl(lies(pfad)).value_or(standard);
}

} // namespace Ersatz
