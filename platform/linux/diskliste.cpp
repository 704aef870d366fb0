/*
 * Prints the property list of the disks: each whole disk is read once and feeds four lists side by
 * side, in the order of enumeration.
 */
#include "platform/linux/beschreibung.h"
#include "platform/linux/diskbefehle.h"

namespace Ersatz {

int liste() {
    PlistWert alle = PlistWert::liste(), ganze = PlistWert::liste(),
              mitPartitionen = PlistWert::liste(), volumes = PlistWert::liste();
    for (const std::string& name : ganzeDatentraeger()) {
        const auto d = erfasse(name, true);
        // A disk that yields no facts is left out of all four lists.
        if (!d) continue;
        ganze.haenge(d->name);
        alle.haenge(d->name);
        mitPartitionen.haenge(listenEintrag(*d));
        for (const Volume& v : d->volumes) {
            // A volume numbered 0 adds nothing, as the disk's own name is already in.
            if (v.nummer > 0) alle.haenge(v.kennung);
            if (!v.name.empty()) volumes.haenge(v.name);
        }
    }
    druckePlist(PlistWert::karte({{"AllDisks", alle},
                                  {"AllDisksAndPartitions", mitPartitionen},
                                  {"VolumesFromDisks", volumes},
                                  {"WholeDisks", ganze}}));
    return 0;
}

} // namespace Ersatz
