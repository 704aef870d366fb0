#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace Ersatz {

// One line of the kernel's mount table.
struct Einhaengung {
    dev_t geraet = 0; // the block device, also for FUSE mounts
    dev_t roh = 0;    // the number the mount table gives (anonymous for FUSE, btrfs)
    QString wurzel;   // the folder of the file system that is mounted here
    QString ort;      // the mount point
    QString typ;      // vfat, fuseblk, fuse.fusefat, ext4 …
    QString quelle;   // /dev/loop3p1 …
};

QList<Einhaengung> einhaengungen();

// Where the file system of the device is mounted: the first mount of its root.
std::optional<Einhaengung> einhaengungVon(dev_t geraet, const QList<Einhaengung>& tabelle);

bool istFuse(const Einhaengung& e);

} // namespace Ersatz
