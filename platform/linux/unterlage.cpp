#include "platform/linux/unterlage.h"
#include "platform/linux/griff.h"
#include "platform/linux/sysfs.h"

#include <map>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace Ersatz {

namespace {

std::string alsSchluessel(unsigned long long geraet, unsigned long long knoten) {
    return std::to_string(geraet) + ':' + std::to_string(knoten);
}

} // namespace

Unterlage unterlage(const std::string& name) {
    const std::string ordner = sysfs() + "/block/" + name + "/loop";
    Unterlage u;
    const std::string pfad = lies(ordner + "/backing_file");
    if (pfad.empty()) return u;
    u.versatz = liesZahl(ordner + "/offset");
    u.datei = pfad;
    // A test tree's paths belong to another machine.
    if (!echtesSystem()) return u;
    // The device knows its file even after a rename or through a link; only
    // root may ask it.
    const Fd g = oeffne("/dev/" + name, O_RDONLY | O_NONBLOCK);
    loop_info64 info{};
    if (g.offen() && ::ioctl(g.get(), LOOP_GET_STATUS64, &info) == 0) {
        u.datei = alsSchluessel(info.lo_device, info.lo_inode);
        u.versatz = static_cast<long long>(info.lo_offset);
        return u;
    }
    // An unlinked file's path no longer leads to it.
    struct stat st {};
    if (!pfad.ends_with(" (deleted)") && ::stat(pfad.c_str(), &st) == 0)
        u.datei = alsSchluessel(st.st_dev, st.st_ino);
    return u;
}

std::vector<std::string> einmalJeAbbild(const std::vector<std::string>& namen) {
    std::vector<Unterlage> unterlagen;
    std::map<std::string, size_t> gezeigt; // backing file → the device shown for it
    for (size_t i = 0; i < namen.size(); ++i) {
        const Unterlage u = namen[i].starts_with("loop") ? unterlage(namen[i]) : Unterlage{};
        unterlagen.push_back(u);
        if (u.datei.empty()) continue;
        const auto [platz, neu] = gezeigt.try_emplace(u.datei, i);
        if (!neu && unterlagen[platz->second].versatz != 0 && u.versatz == 0) platz->second = i;
    }
    std::vector<std::string> ergebnis;
    for (size_t i = 0; i < namen.size(); ++i)
        if (unterlagen[i].datei.empty() || gezeigt.at(unterlagen[i].datei) == i)
            ergebnis.push_back(namen[i]);
    return ergebnis;
}

} // namespace Ersatz
