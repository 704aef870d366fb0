/*
 * Turns a scanned disk and its volumes into property-list dictionaries, taking the facts from the
 * structs passed in. The full dictionaries of a disk and of a partition start from the same shared
 * keys and then add identity, sizes and content; the list entry is built separately with fewer
 * keys. Volume number 0 is the file system on a whole disk, so its data goes into the disk's own
 * dictionary and not into a partition.
 */
#include "platform/linux/beschreibung.h"

namespace Ersatz {

namespace {

using W = PlistWert;

// What the disk and each of its volumes share.
W gemeinsam(const Datentraeger& d) {
    // Ejectable is wider than removable: a USB hard disk with entnehmbar false and intern false
    // still counts as ejectable.
    return W::karte({
        {"ParentWholeDisk", d.name},
        {"Internal", W::wahrheit(d.intern)},
        {"RemovableMedia", W::wahrheit(d.entnehmbar)},
        {"Removable", W::wahrheit(d.entnehmbar)},
        {"Ejectable", W::wahrheit(d.entnehmbar || !d.intern)},
        {"VirtualOrPhysical", d.virtuell ? "Virtual" : "Physical"},
        {"BusProtocol", d.bus},
        {"MediaName", d.modell},
        {"IORegistryEntryName", d.registerName},
        {"DeviceTreePath", d.baumPfad},
        {"WritableMedia", W::wahrheit(!d.nurLesen)},
        {"DeviceBlockSize", W::zahl(512)},
    });
}

std::string dateisystemTyp(const Volume& v) {
    return v.dateisystem == "vfat" ? "msdos" : v.dateisystem;
}

std::string dateisystemName(const Volume& v) {
    // A vfat volume with fassung FAT32 gives "MS-DOS FAT32"; without a fassung it gives "MS-DOS
    // FAT".
    if (v.dateisystem == "vfat") return "MS-DOS " + (v.fassung.empty() ? "FAT" : v.fassung);
    if (v.dateisystem == "exfat") return "ExFAT";
    return v.dateisystem;
}

void setzeDateisystem(W& m, const Volume& v) {
    // An unrecognised file system leaves out both type keys, while label and mount point are
    // passed on even when empty.
    if (!v.dateisystem.empty()) {
        m.setze("FilesystemType", dateisystemTyp(v));
        m.setze("FilesystemName", dateisystemName(v));
    }
    m.setze("VolumeName", v.name);
    m.setze("MountPoint", v.ort);
}

} // namespace

W ganzeInfo(const Datentraeger& d) {
    W m = gemeinsam(d);
    m.setze("DeviceIdentifier", d.name);
    m.setze("DeviceNode", d.geraet);
    m.setze("WholeDisk", W::wahrheit(true));
    m.setze("TotalSize", W::zahl(d.bytes));
    m.setze("Size", W::zahl(d.bytes));
    m.setze("Content", d.schema);
    m.setze("MountPoint", "");
    for (const Volume& v : d.volumes)
        if (v.nummer == 0) setzeDateisystem(m, v);
    if (!d.abbild.empty()) m.setze("DiskImagePath", d.abbild);
    if (!d.speicher.empty()) {
        W speicher = W::liste();
        for (const std::string& s : d.speicher)
            speicher.haenge(W::karte({{"APFSPhysicalStore", s}}));
        m.setze("APFSPhysicalStores", speicher);
    }
    return m;
}

W volumeInfo(const Datentraeger& d, const Volume& v) {
    // The whole-disk volume has no partition offset or identifier of its own, so the disk's
    // dictionary answers for it.
    if (v.nummer == 0) return ganzeInfo(d);
    W m = gemeinsam(d);
    m.setze("DeviceIdentifier", v.kennung);
    m.setze("DeviceNode", v.geraet);
    m.setze("WholeDisk", W::wahrheit(false));
    m.setze("PartitionMapPartitionOffset", W::zahl(v.start));
    m.setze("TotalSize", W::zahl(v.bytes));
    m.setze("Size", W::zahl(v.bytes));
    m.setze("Content", v.art);
    setzeDateisystem(m, v);
    return m;
}

W listenEintrag(const Datentraeger& d) {
    W m =
        W::karte({{"DeviceIdentifier", d.name}, {"Size", W::zahl(d.bytes)}, {"Content", d.schema}});
    W partitionen = W::liste();
    for (const Volume& v : d.volumes) {
        W p;
        if (v.nummer == 0) {
            p = m; // a file system on the whole disk is listed on the disk itself
        } else {
            p = W::karte(
                {{"DeviceIdentifier", v.kennung}, {"Size", W::zahl(v.bytes)}, {"Content", v.art}});
        }
        if (!v.name.empty()) p.setze("VolumeName", v.name);
        if (!v.ort.empty()) p.setze("MountPoint", v.ort);
        // For volume 0 the extended copy replaces m, which puts its label and mount point on the
        // disk's entry.
        if (v.nummer == 0)
            m = p;
        else
            partitionen.haenge(p);
    }
    // Set after the loop because m may be replaced inside it; a disk without partitions gets an
    // empty list.
    m.setze("Partitions", partitionen);
    return m;
}

} // namespace Ersatz
