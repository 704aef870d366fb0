/*
 * Builds a property-list tree of the attached loop devices: `abbildListe` filters the whole disks
 * down to loop devices, has each one captured, and `abbild` turns the result into one entry of the
 * "images" list.
 */
#include "platform/linux/abbildliste.h"
#include "platform/linux/datentraeger.h"

namespace Ersatz {

namespace {

PlistWert abbild(const Datentraeger& d) {
    PlistWert teile =
        PlistWert::liste({PlistWert::karte({{"dev-entry", d.geraet}, {"content-hint", d.schema}})});
    for (const Volume& v : d.volumes) {
        // The disk itself already heads the list, so number 0 gets no second entry.
        if (v.nummer == 0) continue;
        PlistWert teil = PlistWert::karte({{"dev-entry", v.geraet}, {"content-hint", v.art}});
        // An unmounted volume lacks the key altogether instead of carrying an empty path.
        if (!v.ort.empty()) teil.setze("mount-point", v.ort);
        teile.haenge(teil);
    }
    return PlistWert::karte({{"image-path", d.abbild},
                             {"writeable", PlistWert::wahrheit(!d.nurLesen)},
                             {"system-entities", teile}});
}

} // namespace

PlistWert abbildListe() {
    PlistWert abbilder = PlistWert::liste();
    for (const std::string& name : ganzeDatentraeger()) {
        if (!istSchleife(name)) continue;
        // No volume names are printed, so only the whole disk's content is probed.
        if (const auto d = erfasse(name, true, 0)) abbilder.haenge(abbild(*d));
    }
    return PlistWert::karte({{"images", abbilder}});
}

} // namespace Ersatz
