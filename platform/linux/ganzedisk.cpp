/*
 * Turns what the caller typed into a disk, and holds the checks that refuse an operation before it
 * changes anything. The check for the system's disk starts from the device numbers of "/" and
 * walks down through sysfs to the disks beneath, so stacked devices are covered too.
 */
#include "platform/linux/ganzedisk.h"
#include "platform/linux/einhaengetabelle.h"
#include "platform/linux/ersatzfehler.h"
#include "platform/linux/pfade.h"
#include "platform/linux/sysfs.h"

#include <algorithm>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Ersatz {

namespace {

[[noreturn]] void gibtEsNicht(const std::string& angabe) {
    throw Fehler("Den Datenträger „" + angabe + "“ gibt es nicht. Ist die Karte noch eingesteckt?");
}

bool enthaelt(const std::vector<std::string>& liste, const std::string& wert) {
    return std::find(liste.begin(), liste.end(), wert) != liste.end();
}

void sammle(const std::string& disk, std::vector<std::string>& disks) {
    // Ends the recursion: a disk reached by several ways is recorded and followed once.
    if (enthaelt(disks, disk)) return;
    disks.push_back(disk);
    const std::string block = sysfs() + "/block/" + disk;
    // The slaves folder names the devices this one is built on: if dm-0 lies on sda2, it holds
    // sda2, which leads to the disk sda and is followed in turn.
    std::vector<std::string> unter = eintraege(block + "/slaves");
    // A partition's own slaves (a mapped partition) count as well.
    for (const std::string& teil : eintraege(block, true)) {
        // Partition folders begin with the disk's name, as sda1 does under sda; entries such as
        // queue are passed over.
        if (!teil.starts_with(disk)) continue;
        const std::vector<std::string> darunter = eintraege(block + '/' + teil + "/slaves");
        unter.insert(unter.end(), darunter.begin(), darunter.end());
    }
    for (const std::string& name : unter)
        if (const auto z = zielVonKernName(name)) sammle(z->disk, disks);
}

} // namespace

Ziel gesuchtesZiel(const std::string& angabe) {
    const auto z = ziel(angabe);
    if (!z) gibtEsNicht(angabe);
    return *z;
}

Datentraeger gesuchteDisk(const std::string& angabe, bool abgleichen, int nurVolume) {
    // Only the disk part of the name counts here, so naming a partition still yields the whole
    // disk.
    const auto d = erfasse(gesuchtesZiel(angabe).disk, abgleichen, nurVolume);
    if (!d) gibtEsNicht(angabe);
    return *d;
}

void nurEchtesSystem() {
    if (!echtesSystem())
        throw Fehler("Unter einem nachgebildeten Gerätebaum (TORVIFLASH_SYSFS) wird nichts ein- "
                     "oder ausgehängt.");
}

std::vector<std::string> systemDisks() {
    std::vector<dev_t> geraete;
    struct stat st {};
    // This number can be anonymous, as on btrfs, so the mount table's two numbers are added below.
    // Duplicates do no harm, since sammle skips known disks.
    if (::stat("/", &st) == 0) geraete.push_back(st.st_dev);
    for (const Einhaengung& e : einhaengungen()) {
        if (e.ort != "/") continue;
        geraete.push_back(e.geraet);
        geraete.push_back(e.roh);
    }
    std::vector<std::string> disks;
    for (const dev_t g : geraete) {
        const std::string echt = echterPfad(sysfs() + "/dev/block/" + std::to_string(major(g)) +
                                            ':' + std::to_string(minor(g)));
        if (echt.empty()) continue;
        if (const auto z = zielVonKernName(dateiname(echt))) sammle(z->disk, disks);
    }
    return disks;
}

void nichtDasSystem(const std::string& angabe) {
    const auto z = ziel(angabe);
    // A name that does not resolve passes; gesuchtesZiel reports it once an operation asks for it.
    if (z && enthaelt(systemDisks(), z->disk))
        throw Fehler("„" + z->disk +
                     "“ ist die Platte, von der das System läuft; sie wird weder ein- noch "
                     "ausgehängt noch ausgeworfen. Bitte die Karte angeben.");
}

} // namespace Ersatz
