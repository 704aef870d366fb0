#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Ersatz {

// One line of the kernel's mount table.
struct Einhaengung {
    dev_t geraet = 0;   // the block device, also for FUSE mounts
    dev_t roh = 0;      // the number the mount table gives (anonymous for FUSE, btrfs)
    std::string wurzel; // the folder of the file system that is mounted here
    std::string ort;    // the mount point
    std::string typ;    // vfat, fuseblk, fuse.fusefat, ext4 …
    std::string quelle; // /dev/loop3p1 …
};

std::vector<Einhaengung> einhaengungen();

// Where the file system of the device is mounted: the first mount of its root.
std::optional<Einhaengung> einhaengungVon(dev_t geraet, const std::vector<Einhaengung>& tabelle);

bool istFuse(const Einhaengung& e);

} // namespace Ersatz
