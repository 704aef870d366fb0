/*
 * Mounts the mountable volumes of one disk, or just the partition the caller named, and prints a
 * line for each success. Failures are collected and thrown together at the end, so one bad volume
 * does not keep the others from being mounted.
 */
#include "platform/linux/beginn.h"
#include "platform/linux/diskbefehle.h"
#include "platform/linux/einhaengen.h"
#include "platform/linux/ganzedisk.h"

namespace Ersatz {

int mountDisk(const std::string& angabe) {
    nurEchtesSystem();
    const Ziel z = gesuchtesZiel(angabe);
    // Reading the disk first brings the kernel's partitions in line with a new image.
    const Datentraeger d = gesuchteDisk(z.disk, true);
    std::string fehler;
    const auto merke = [&fehler](const std::string& satz) {
        fehler += (fehler.empty() ? "" : " ") + satz;
    };
    int einhaengbare = 0;
    for (const Volume& v : d.volumes) {
        // A partition number of 0 filters nothing; 2 leaves only volume number 2.
        if ((z.partition != 0 && v.nummer != z.partition) || !einhaengbar(v)) continue;
        ++einhaengbare;
        if (!v.ort.empty()) continue; // already mounted: nothing to do
        if (v.imKern == 0) {
            merke("Das System kennt die Partition „" + v.kennung + "“ noch nicht.");
            continue;
        }
        try {
            zeile(v.kennung + " eingehängt in " + haengeEin(v, d.nurLesen));
        } catch (const Fehler& f) {
            merke(f.text);
        }
    }
    // Volumes already mounted were counted too, so a second call succeeds and only a target with
    // nothing mountable ends here.
    if (einhaengbare == 0)
        throw Fehler("Auf „" + kennung(z.disk, z.partition) +
                     "“ ist kein Volume, das sich einhängen lässt.");
    if (!fehler.empty()) throw Fehler(fehler);
    return 0;
}

} // namespace Ersatz
