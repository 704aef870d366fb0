#include "platform/linux/kennung.h"
#include "platform/linux/pfade.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/zeichenkette.h"

#include <algorithm>
#include <cctype>

namespace Ersatz {

std::string kennung(const std::string& disk, int partition) {
    return partition == 0 ? disk : disk + 's' + std::to_string(partition);
}

std::string kernName(const std::string& disk, int partition) {
    if (partition == 0) return disk;
    const bool endetMitZiffer =
        !disk.empty() && std::isdigit(static_cast<unsigned char>(disk.back()));
    return disk + (endetMitZiffer ? "p" : "") + std::to_string(partition);
}

namespace {

bool istGanzeDisk(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           gibtEs(sysfs() + "/block/" + name);
}

// "loop3s1" as disk "loop3" and partition 1: an "s" and one to four digits at the end.
std::optional<Ziel> alsScheibe(const std::string& name) {
    const auto s = name.rfind('s');
    if (s == std::string::npos || s == 0) return std::nullopt;
    const std::string ziffern = name.substr(s + 1);
    if (ziffern.empty() || ziffern.size() > 4 ||
        !std::all_of(ziffern.begin(), ziffern.end(),
                     [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return Ziel{name.substr(0, s), std::stoi(ziffern)};
}

} // namespace

std::optional<Ziel> zielVonKernName(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name.front() == '.')
        return std::nullopt;
    if (istGanzeDisk(name)) return Ziel{name, 0};
    const std::string pfad = sysfs() + "/class/block/" + name;
    const int64_t nummer = liesZahl(pfad + "/partition", 0);
    if (nummer <= 0) return std::nullopt;
    // The partition's folder sits inside its disk's folder.
    const std::string disk = dateiname(ordnerVon(echterPfad(pfad)));
    if (!istGanzeDisk(disk)) return std::nullopt;
    return Ziel{disk, int(nummer)};
}

std::optional<Ziel> ziel(const std::string& angabe) {
    std::string name = angabe;
    if (name.starts_with("/dev/")) name = name.substr(5);
    // "." and ".." name folders of the device tree, never a disk.
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos)
        return std::nullopt;
    if (istGanzeDisk(name)) return Ziel{name, 0};
    const auto scheibe = alsScheibe(name);
    if (scheibe && istGanzeDisk(scheibe->disk) && scheibe->partition > 0) return scheibe;
    return zielVonKernName(name);
}

} // namespace Ersatz
