#include "platform/linux/tabelle.h"
#include "platform/linux/zeichenkette.h"

#include <blkid/blkid.h>
#include <cstdio>
#include <map>
#include <memory>

namespace Ersatz {

namespace {

using Sonde = std::unique_ptr<std::remove_pointer_t<blkid_probe>, void (*)(blkid_probe)>;

Sonde neueSonde(int fd, int64_t versatz, int64_t laenge) {
    Sonde s(blkid_new_probe(), blkid_free_probe);
    if (s && blkid_probe_set_device(s.get(), fd, versatz, laenge) < 0) s.reset();
    return s;
}

std::string mbrArt(int typ) {
    static const std::map<int, std::string> namen = {
        {0x01, "DOS_FAT_12"},
        {0x04, "DOS_FAT_16"},
        {0x05, "DOS_Extended"},
        {0x06, "DOS_FAT_16"},
        {0x07, "Windows_NTFS"},
        {0x0b, "DOS_FAT_32"},
        {0x0c, "Windows_FAT_32"},
        {0x0e, "Windows_FAT_16"},
        {0x0f, "DOS_Extended"},
        {0x82, "Linux_Swap"},
        {0x83, "Linux"},
        {0x85, "Linux_Extended"},
        {0x8e, "Linux_LVM"},
        {0xee, "GUID_partition_scheme"},
        {0xef, "EFI"},
    };
    if (const auto it = namen.find(typ); it != namen.end()) return it->second;
    char text[24];
    std::snprintf(text, sizeof text, "0X%02X", unsigned(typ));
    return text;
}

std::string gptArt(const std::string& guid) {
    static const std::map<std::string, std::string> namen = {
        {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI"},
        {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "Microsoft Basic Data"},
        {"0fc63daf-8483-4772-8e79-3d69d8477de4", "Linux Filesystem"},
        {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", "Linux Swap"},
        {"e6d6d379-f507-44c2-a23c-238f2a3df928", "Linux LVM"},
    };
    if (const auto it = namen.find(klein(guid)); it != namen.end()) return it->second;
    return gross(guid);
}

std::string wert(blkid_probe s, const char* schluessel) {
    const char* text = nullptr;
    if (blkid_probe_lookup_value(s, schluessel, &text, nullptr) != 0 || !text) return {};
    return text;
}

} // namespace

std::string partitionsArt(const std::string& typ) {
    if (typ.find('-') != std::string::npos) return gptArt(typ);
    const auto zahl = typ.starts_with("0x") ? alsZahl(typ.substr(2), 16) : alsZahl(typ);
    return zahl ? mbrArt(int(*zahl)) : typ;
}

Tabelle leseTabelle(int fd) {
    Tabelle tabelle;
    Sonde s = neueSonde(fd, 0, 0);
    if (!s) return tabelle;
    blkid_probe_enable_superblocks(s.get(), 0);
    blkid_probe_enable_partitions(s.get(), 1);
    const int r = blkid_do_safeprobe(s.get());
    if (r == -1) return tabelle; // unreadable
    tabelle.gelesen = true;
    if (r != 0) return tabelle; // no partition table, or an ambiguous one
    blkid_partlist liste = blkid_probe_get_partitions(s.get());
    if (!liste) return tabelle;
    if (blkid_parttable t = blkid_partlist_get_table(liste)) {
        const std::string typ = blkid_parttable_get_type(t);
        tabelle.schema = typ == "dos"   ? "FDisk_partition_scheme"
                         : typ == "gpt" ? "GUID_partition_scheme"
                                        : typ;
    }
    const int anzahl = blkid_partlist_numof_partitions(liste);
    for (int i = 0; i < anzahl; ++i) {
        blkid_partition p = blkid_partlist_get_partition(liste, i);
        if (!p) continue;
        TabellenEintrag e;
        e.nummer = blkid_partition_get_partno(p);
        e.startSektor = blkid_partition_get_start(p);
        e.sektoren = blkid_partition_get_size(p);
        e.erweitert = blkid_partition_is_extended(p) != 0;
        const char* guid = blkid_partition_get_type_string(p);
        e.art = guid && *guid ? gptArt(guid) : mbrArt(blkid_partition_get_type(p));
        if (e.nummer > 0 && e.sektoren > 0) tabelle.eintraege.push_back(e);
    }
    return tabelle;
}

Dateisystem erkenneDateisystem(int fd, int64_t versatz, int64_t laenge) {
    Dateisystem ds;
    Sonde s = neueSonde(fd, versatz, laenge);
    if (!s) return ds;
    blkid_probe_enable_partitions(s.get(), 0);
    blkid_probe_enable_superblocks(s.get(), 1);
    blkid_probe_set_superblocks_flags(s.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE |
                                                   BLKID_SUBLKS_VERSION);
    if (blkid_do_safeprobe(s.get()) != 0) return ds;
    ds.typ = wert(s.get(), "TYPE");
    ds.fassung = wert(s.get(), "VERSION");
    ds.name = wert(s.get(), "LABEL");
    return ds;
}

} // namespace Ersatz
