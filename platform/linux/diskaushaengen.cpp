#include "platform/linux/diskaushaengen.h"
#include "platform/linux/abgleich.h"
#include "platform/linux/aushaengen.h"
#include "platform/linux/beginn.h"
#include "platform/linux/diskbefehle.h"
#include "platform/linux/ganzedisk.h"
#include "platform/linux/pfade.h"
#include "platform/linux/sysfs.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <unistd.h>

namespace Ersatz {

namespace {

// The device nodes of the disk's partitions as the kernel knows them, then the disk's own.
std::vector<std::string> geraeteDerDisk(const Datentraeger& d) {
    std::vector<std::string> pfade;
    const std::string ordner = sysfs() + "/block/" + d.name;
    for (const std::string& name : eintraege(ordner, true))
        if (gibtEs(ordner + '/' + name + "/partition")) pfade.push_back("/dev/" + name);
    pfade.push_back(d.geraet);
    return pfade;
}

// Why the disk is still in use; nothing when every device of it is free.
std::optional<std::string> belegteDisk(const Datentraeger& d) {
    for (const std::string& pfad : geraeteDerDisk(d))
        if (auto grund = belegt(pfad)) return grund;
    return std::nullopt;
}

} // namespace

void haengeAlleAus(const Datentraeger& d, bool erzwingen) {
    std::set<dev_t> geraete{d.nummer};
    for (const KernPartition& p : kernPartitionen(d.name))
        geraete.insert(p.geraet);
    std::vector<Einhaengung> orte;
    for (const Einhaengung& e : einhaengungen())
        if (geraete.contains(e.geraet)) orte.insert(orte.begin(), e);
    std::string fehler;
    for (const Einhaengung& e : orte) {
        try {
            haengeAus(e, erzwingen);
        } catch (const Fehler& f) {
            fehler += (fehler.empty() ? "" : " ") + f.text;
        }
    }
    if (!fehler.empty()) throw Fehler(fehler);
    if (::geteuid() != 0) return;

    // A file-system process lets go of the card a moment after its unmount; one
    // whose file is still open after a forced unmount keeps the card until the
    // file is closed. Only a card nobody holds is handed on: pages written late
    // would otherwise land on the next image.
    const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(erzwingen ? 15 : 5);
    for (;;) {
        const auto grund = belegteDisk(d);
        if (!grund) return;
        if (std::chrono::steady_clock::now() >= frist) throw Fehler(*grund);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int unmountDisk(const std::string& angabe, bool erzwingen) {
    nurEchtesSystem();
    // Mount points come from the mount table: no volume needs probing.
    const Datentraeger d = gesuchteDisk(angabe, false, 0);
    haengeAlleAus(d, erzwingen);
    zeile("Alle Volumes auf " + d.name + " sind ausgehängt.");
    return 0;
}

} // namespace Ersatz
