#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What is on a medium, read with libblkid straight from the open whole disk,
// so it works before the kernel knows any partition.
namespace Ersatz {

struct TabellenEintrag {
    int nummer = 0;
    int64_t startSektor = 0; // 512-byte sectors, as the kernel counts
    int64_t sektoren = 0;
    bool erweitert = false; // an MBR extended partition (a container)
    std::string art;        // the type as macOS names it: Windows_FAT_32, Linux …
};

struct Tabelle {
    bool gelesen = false; // false when the medium could not be read at all
    std::string schema;   // FDisk_partition_scheme, GUID_partition_scheme, or empty
    std::vector<TabellenEintrag> eintraege;
};

struct Dateisystem {
    std::string typ;     // vfat, ext4 …; empty when none was found
    std::string fassung; // FAT32 …
    std::string name;    // the volume label
};

Tabelle leseTabelle(int fd);
// The partition type's name from an MBR type ("0xc", "12") or a GPT type GUID.
std::string partitionsArt(const std::string& typ);
Dateisystem erkenneDateisystem(int fd, int64_t versatz, int64_t laenge);

} // namespace Ersatz
