/*
 * Gathers what is known about a disk from sysfs, the medium, the udev database and the mount
 * table. erfasse first sets name, device number and size, because the later steps rely on them,
 * then settles bus and kind, the disks underneath and finally the volumes. Volumes come from the
 * partition table when it could be read, otherwise from the kernel's partitions with udev's
 * findings. Mount points are attached last, matched by the device number the kernel gives each
 * volume.
 */
#include "platform/linux/datentraeger.h"
#include "platform/linux/abgleich.h"
#include "platform/linux/einhaengetabelle.h"
#include "platform/linux/griff.h"
#include "platform/linux/kennung.h"
#include "platform/linux/pfade.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/tabelle.h"
#include "platform/linux/unterlage.h"
#include "platform/linux/zeichenkette.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Ersatz {

namespace {

std::string blockOrdner(const std::string& name) {
    return sysfs() + "/block/" + name;
}

// "usb1", "usb2" …: a USB bus in the device tree.
bool istUsbBus(const std::string& teil) {
    return teil.size() > 3 && teil.starts_with("usb") &&
           std::all_of(teil.begin() + 3, teil.end(),
                       [](unsigned char c) { return std::isdigit(c); });
}

// A path with a step such as usb2 matches; steps named "usb" or "usbhid" do not, since digits must
// follow.
bool liegtAnUsb(const std::string& pfad) {
    const std::vector<std::string> teil = teile(pfad, '/');
    return std::any_of(teil.begin(), teil.end(), istUsbBus);
}

// The path below the root of the device tree.
std::string imBaum(const std::string& pfad) {
    // With the root at /sys, /sys/devices/x becomes /devices/x. A path no longer than the root,
    // such as an empty one, gives an empty string.
    const size_t wurzel = echterPfad(sysfs()).size();
    return pfad.size() > wurzel ? pfad.substr(wurzel) : std::string();
}

// Bus, kind and place from the device tree the kernel shows.
void bestimmeArt(Datentraeger& d) {
    const std::string ordner = blockOrdner(d.name);
    const std::string echt = echterPfad(ordner);
    const std::string geraet = echterPfad(ordner + "/device");
    const bool usb = liegtAnUsb(echt);
    const bool entnehmbarLaut = lies(ordner + "/removable") == "1";
    // A disk without a device link is placed by its own resolved block folder.
    d.baumPfad = imBaum(geraet.empty() ? echt : geraet);
    d.intern = !usb;

    // The order counts: loop, mapper and RAID disks are settled by their own sysfs folders first,
    // and only the rest are judged by name and device path.
    if (istSchleife(d.name)) {
        d.bus = "Disk Image";
        d.virtuell = true;
        d.intern = false;
        d.entnehmbar = true;
        d.abbild = lies(ordner + "/loop/backing_file");
    } else if (gibtEs(ordner + "/dm") || gibtEs(ordner + "/md")) {
        d.bus = gibtEs(ordner + "/dm") ? "Device Mapper" : "RAID";
        d.virtuell = true;
        d.modell = lies(ordner + "/dm/name");
    } else if (d.name.starts_with("mmcblk")) {
        // A card in a slot is of type SD; soldered eMMC is MMC.
        const bool sd = lies(ordner + "/device/type") == "SD";
        d.bus = sd ? "Secure Digital" : "MMC";
        d.entnehmbar = sd;
        d.modell = lies(ordner + "/device/name");
        // The card's own node carries its bus address; the slot is the host above it.
        if (!geraet.empty()) d.baumPfad = imBaum(ordnerVon(geraet));
    } else {
        if (usb)
            d.bus = "USB";
        else if (d.name.starts_with("nvme"))
            d.bus = "PCI-Express";
        else if (echt.find("/ata") != std::string::npos)
            d.bus = "SATA";
        else if (echt.find("/virtio") != std::string::npos)
            d.bus = "VirtIO";
        else
            d.bus = "SCSI";
        d.entnehmbar = entnehmbarLaut;
        const std::string modell = lies(ordner + "/device/model");
        if (!modell.empty()) d.modell = vereinfacht(lies(ordner + "/device/vendor") + ' ' + modell);
    }
    // Without a model the bus stands in, so an unnamed USB stick becomes "USB Media".
    d.registerName = (d.modell.empty() ? d.bus : d.modell) + " Media";
}

bool hatUnterbau(const std::string& name) {
    return !eintraege(blockOrdner(name) + "/slaves").empty();
}

// The physical disks or slices a device-mapper or RAID disk is built on.
std::vector<std::string> speicherVon(const std::string& name, int tiefe = 0) {
    std::vector<std::string> liste;
    // Bounds the recursion: levels 0 to 8 are followed, anything deeper adds nothing.
    if (tiefe > 8) return liste;
    for (const std::string& teil : eintraege(blockOrdner(name) + "/slaves")) {
        const auto z = zielVonKernName(teil);
        if (!z) continue;
        // A whole disk that rests on others, such as a mapper disk on a RAID, is replaced by what
        // lies beneath it; a partition or a disk with nothing below is listed itself.
        if (z->partition == 0 && hatUnterbau(teil)) {
            const std::vector<std::string> darunter = speicherVon(teil, tiefe + 1);
            liste.insert(liste.end(), darunter.begin(), darunter.end());
        } else {
            liste.push_back(kennung(z->disk, z->partition));
        }
    }
    return liste;
}

// What udev found on a device, for when the medium is not readable to this
// process (a normal user): its database holds lines such as E:ID_FS_TYPE=vfat.
std::map<std::string, std::string> udevWerte(dev_t geraet) {
    std::map<std::string, std::string> werte;
    const std::string pfad =
        "/run/udev/data/b" + std::to_string(major(geraet)) + ':' + std::to_string(minor(geraet));
    for (const std::string& zeile : teile(inhalt(pfad), '\n')) {
        const auto gleich = zeile.find('=');
        // The key must not be empty: "E:=x" has its equals sign at index 2 and is skipped.
        // Splitting at the first equals sign keeps later ones in the value.
        if (zeile.starts_with("E:") && gleich != std::string::npos && gleich > 2)
            werte[zeile.substr(2, gleich - 2)] = zeile.substr(gleich + 1);
    }
    return werte;
}

// udev writes unsafe bytes of a label as \xHH.
std::string udevText(const std::string& roh) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string klar;
    for (size_t i = 0; i < roh.size(); ++i) {
        // "\x20" becomes a space. The length check comes before the digits are read, and an
        // incomplete sequence is copied unchanged.
        if (roh[i] == '\\' && i + 3 < roh.size() && roh[i + 1] == 'x' && hex(roh[i + 2]) &&
            hex(roh[i + 3])) {
            klar += char(std::stoi(roh.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            klar += roh[i];
        }
    }
    return klar;
}

std::string wertVon(const std::map<std::string, std::string>& werte,
                    const std::string& schluessel) {
    const auto it = werte.find(schluessel);
    return it == werte.end() ? std::string() : it->second;
}

Volume neuesVolume(const Datentraeger& d, int nummer) {
    Volume v;
    v.nummer = nummer;
    v.kennung = kennung(d.name, nummer);
    v.geraet = "/dev/" + kernName(d.name, nummer);
    return v;
}

void setzeDateisystem(Volume& v, const Dateisystem& ds) {
    v.dateisystem = ds.typ;
    v.fassung = ds.fassung;
    v.name = ds.name;
}

void volumesAusTabelle(Datentraeger& d, const Tabelle& tabelle, int fd, int nurVolume) {
    d.schema = tabelle.schema;
    for (const TabellenEintrag& e : tabelle.eintraege) {
        Volume v = neuesVolume(d, e.nummer);
        // Sector 2048, for example, becomes byte 1048576.
        v.start = e.startSektor * 512;
        v.bytes = e.sektoren * 512;
        v.art = e.art;
        // Volumes that are not probed are still listed with number, place and size; only their
        // file-system fields stay empty.
        if (!e.erweitert && (nurVolume < 0 || nurVolume == e.nummer))
            setzeDateisystem(v, erkenneDateisystem(fd, v.start, v.bytes));
        d.volumes.push_back(v);
    }
    // Without entries a file system may begin at byte 0 of the disk. If one is recognised, volume
    // 0 spans the disk and the file system's type replaces the scheme.
    if (tabelle.eintraege.empty()) {
        const Dateisystem ds = erkenneDateisystem(fd, 0, 0);
        if (!ds.typ.empty()) {
            Volume v = neuesVolume(d, 0);
            v.bytes = d.bytes;
            setzeDateisystem(v, ds);
            d.schema = ds.typ;
            d.volumes.push_back(v);
        }
    }
}

void volumesAusUdev(Datentraeger& d, const std::vector<KernPartition>& kern) {
    for (const KernPartition& p : kern) {
        Volume v = neuesVolume(d, p.nummer);
        v.start = p.startSektor * 512;
        v.bytes = p.sektoren * 512;
        // The udev database lies at a fixed path and describes the running machine, so otherwise
        // only number, start and size are filled in.
        if (echtesSystem()) {
            const auto udev = udevWerte(p.geraet);
            v.dateisystem = wertVon(udev, "ID_FS_TYPE");
            v.fassung = wertVon(udev, "ID_FS_VERSION");
            v.name = udevText(wertVon(udev, "ID_FS_LABEL_ENC"));
            v.art = partitionsArt(wertVon(udev, "ID_PART_ENTRY_TYPE"));
        }
        d.volumes.push_back(v);
    }
}

void leseVolumes(Datentraeger& d, bool abgleichen, int nurVolume) {
    // Failing to open the device is no error here: the table stays unread and the volumes come
    // from the kernel and udev instead.
    Fd g = echtesSystem() ? oeffne(d.geraet, O_RDONLY | O_NONBLOCK) : Fd();
    Tabelle tabelle;
    if (g.offen() && d.bytes > 0) tabelle = leseTabelle(g.get());
    if (abgleichen && g.offen() && ::geteuid() == 0) gleicheAb(g.get(), d.name, tabelle);
    // Read only after gleicheAb, so that the device numbers belong to the partitions as they stand
    // afterwards.
    const std::vector<KernPartition> kern = kernPartitionen(d.name);

    if (tabelle.gelesen)
        volumesAusTabelle(d, tabelle, g.get(), nurVolume);
    else
        volumesAusUdev(d, kern);

    const std::vector<Einhaengung> tabelleDerOrte =
        echtesSystem() ? einhaengungen() : std::vector<Einhaengung>();
    // A mounted disk whose medium this process may not read still has its mount point.
    const auto ganzEingehaengt = einhaengungVon(d.nummer, tabelleDerOrte);
    if (d.volumes.empty() && ganzEingehaengt) {
        Volume v = neuesVolume(d, 0);
        v.bytes = d.bytes;
        v.dateisystem = ganzEingehaengt->typ;
        d.volumes.push_back(v);
    }
    for (Volume& v : d.volumes) {
        if (v.nummer == 0) {
            v.imKern = d.nummer;
        } else {
            // The number alone is not enough, as the kernel may still hold an older table; the
            // start must agree too. Otherwise imKern stays 0 and no mount point is looked up.
            for (const KernPartition& p : kern)
                if (p.nummer == v.nummer && p.startSektor * 512 == v.start) v.imKern = p.geraet;
        }
        if (v.imKern == 0) continue;
        if (const auto e = einhaengungVon(v.imKern, tabelleDerOrte)) v.ort = e->ort;
    }
}

// Names in natural order: loop2 before loop10.
bool natuerlichVor(const std::string& a, const std::string& b) {
    size_t i = 0, k = 0;
    const auto ziffer = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (i < a.size() && k < b.size()) {
        if (ziffer(a[i]) && ziffer(b[k])) {
            // Digit runs are compared as text, so their length cannot overflow a number: for loop2
            // and loop10 the runs are "2" and "10", and the shorter one comes first.
            size_t ei = i, ek = k;
            while (ei < a.size() && ziffer(a[ei]))
                ++ei;
            while (ek < b.size() && ziffer(b[ek]))
                ++ek;
            // Without leading zeros, the longer run is the larger number.
            std::string x = a.substr(i, ei - i), y = b.substr(k, ek - k);
            // A run of zeros has no other digit, so the search returns npos; min turns that into
            // the full length and leaves an empty string, the smallest value.
            x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = ei;
            k = ek;
            continue;
        }
        if (a[i] != b[k]) return a[i] < b[k];
        ++i;
        ++k;
    }
    // One name is used up, and the one with less left goes first: sda before sda1. Equal names
    // give false, as std::sort requires.
    return a.size() - i < b.size() - k;
}

} // namespace

bool istSchleife(const std::string& name) {
    // The kernel shows backing_file only while a file is attached, so its presence is the test.
    return name.starts_with("loop") && gibtEs(blockOrdner(name) + "/loop/backing_file");
}

std::vector<std::string> ganzeDatentraeger() {
    std::vector<std::string> namen;
    const std::string ordner = sysfs() + "/block";
    for (const std::string& name : eintraege(ordner)) {
        if (name.starts_with("ram") || name.starts_with("zram")) continue;
        if (name.starts_with("loop") && !istSchleife(name)) continue;
        // A drive without a medium, such as an empty card reader, reports size 0.
        if (liesZahl(ordner + '/' + name + "/size") <= 0) continue;
        namen.push_back(name);
    }
    std::sort(namen.begin(), namen.end(), natuerlichVor);
    return einmalJeAbbild(namen);
}

std::optional<Datentraeger> erfasse(const std::string& name, bool abgleichen, int nurVolume) {
    const std::string ordner = blockOrdner(name);
    // A slash would lead to a folder other than a disk's own. An unknown name gives an empty
    // result, not an exception.
    if (name.empty() || name.find('/') != std::string::npos || !gibtEs(ordner)) return std::nullopt;
    Datentraeger d;
    d.name = name;
    d.geraet = "/dev/" + name;
    d.nummer = geraetAus(lies(ordner + "/dev"));
    // sysfs counts 512-byte units whatever the disk's own block size: 2097152 makes 1 GiB.
    d.bytes = liesZahl(ordner + "/size") * 512;
    d.nurLesen = lies(ordner + "/ro") == "1";
    bestimmeArt(d);
    d.speicher = speicherVon(name);
    leseVolumes(d, abgleichen, nurVolume);
    return d;
}

} // namespace Ersatz
