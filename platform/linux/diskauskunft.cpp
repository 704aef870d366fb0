#include "platform/linux/beschreibung.h"
#include "platform/linux/diskbefehle.h"
#include "platform/linux/einhaengetabelle.h"
#include "platform/linux/ersatzfehler.h"
#include "platform/linux/ganzedisk.h"
#include "platform/linux/pfade.h"
#include "platform/linux/sysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Ersatz {

namespace {

std::optional<Ziel> zielVonGeraet(dev_t geraet) {
    const std::string pfad = sysfs() + "/dev/block/" + std::to_string(major(geraet)) + ':' +
                             std::to_string(minor(geraet));
    const std::string echt = echterPfad(pfad);
    if (echt.empty()) return std::nullopt;
    return zielVonKernName(dateiname(echt));
}

// The disk or partition that holds the file system of a path, such as "/".
Ziel zielVonPfad(const std::string& pfad) {
    struct stat st;
    if (::stat(pfad.c_str(), &st) != 0) throw Fehler("„" + pfad + "“ gibt es nicht.");
    if (const auto z = zielVonGeraet(st.st_dev)) return *z;
    // btrfs and FUSE give their files an anonymous number; the mount table knows the device.
    for (const Einhaengung& e : einhaengungen())
        if (e.roh == st.st_dev && e.geraet != e.roh)
            if (const auto z = zielVonGeraet(e.geraet)) return *z;
    throw Fehler("„" + pfad + "“ liegt auf keinem Datenträger.");
}

} // namespace

int auskunft(const std::string& angabe) {
    const bool istPfad = angabe.starts_with('/') && !angabe.starts_with("/dev/");
    const Ziel z = istPfad ? zielVonPfad(angabe) : gesuchtesZiel(angabe);
    // Only the asked volume's file system is looked at: the others are not printed.
    const Datentraeger d = gesuchteDisk(z.disk, true, z.partition);
    if (z.partition == 0) {
        druckePlist(ganzeInfo(d));
        return 0;
    }
    for (const Volume& v : d.volumes) {
        if (v.nummer == z.partition) {
            druckePlist(volumeInfo(d, v));
            return 0;
        }
    }
    throw Fehler("Die Partition „" + kennung(d.name, z.partition) + "“ gibt es nicht.");
}

} // namespace Ersatz
