#include "platform/linux/pfade.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Ersatz {

bool gibtEs(const std::string& pfad) {
    struct stat st;
    return !pfad.empty() && ::stat(pfad.c_str(), &st) == 0;
}

bool istOrdner(const std::string& pfad) {
    struct stat st;
    return !pfad.empty() && ::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string echterPfad(const std::string& pfad) {
    if (pfad.empty()) return {};
    const std::unique_ptr<char, decltype(&std::free)> echt(::realpath(pfad.c_str(), nullptr),
                                                           std::free);
    return echt ? std::string(echt.get()) : std::string();
}

std::string dateiname(const std::string& pfad) {
    const auto stelle = pfad.rfind('/');
    return stelle == std::string::npos ? pfad : pfad.substr(stelle + 1);
}

std::string ordnerVon(const std::string& pfad) {
    const auto stelle = pfad.rfind('/');
    if (stelle == std::string::npos) return ".";
    return stelle == 0 ? "/" : pfad.substr(0, stelle);
}

void legeOrdnerAn(const std::string& pfad) {
    for (size_t stelle = pfad.find('/', 1);; stelle = pfad.find('/', stelle + 1)) {
        ::mkdir(pfad.substr(0, stelle).c_str(), 0755);
        if (stelle == std::string::npos) return;
    }
}

std::string inhalt(const std::string& pfad) {
    std::string daten;
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return daten;
    char puffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, puffer, sizeof puffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        daten.append(puffer, size_t(n));
    }
    ::close(fd);
    return daten;
}

std::vector<std::string> eintraege(const std::string& ordner, bool nurOrdner) {
    std::vector<std::string> namen;
    const auto schliessen = [](DIR* offen) { ::closedir(offen); };
    const std::unique_ptr<DIR, decltype(schliessen)> d(::opendir(ordner.c_str()), schliessen);
    if (!d) return namen;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // The folder says what an entry is, except for links.
        const bool ordnerLaut = e->d_type == DT_DIR;
        const bool unklar = e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
        if (nurOrdner && !ordnerLaut && !(unklar && istOrdner(ordner + '/' + name))) continue;
        namen.push_back(name);
    }
    std::sort(namen.begin(), namen.end());
    return namen;
}

} // namespace Ersatz
