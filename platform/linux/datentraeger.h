#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>

namespace Ersatz {

// One partition, or the file system on a whole disk without partitions.
struct Volume {
    int nummer = 0;   // 0: the file system on the whole disk
    QString kennung;  // loop3s1
    QString geraet;   // /dev/loop3p1
    dev_t imKern = 0; // 0 while the kernel does not know the partition
    qint64 start = 0; // bytes from the start of the disk
    qint64 bytes = 0;
    QString art;         // partition type: Windows_FAT_32, Linux …
    QString dateisystem; // vfat, ext4 …
    QString fassung;     // FAT32 …
    QString name;        // the volume label
    QString ort;         // the mount point; empty when not mounted
};

// One whole disk with the facts the program asks about.
struct Datentraeger {
    QString name;   // loop3, sdb, mmcblk0
    QString geraet; // /dev/loop3
    dev_t nummer = 0;
    qint64 bytes = 0;
    bool nurLesen = false;
    bool entnehmbar = false;
    bool intern = true;
    bool virtuell = false;
    QString bus;          // Disk Image, USB, Secure Digital …
    QString modell;       // the medium's name
    QString registerName; // names the reader (or image) the medium sits in
    QString baumPfad;     // where that reader hangs in the device tree
    QString abbild;       // the backing file of a loop device
    QString schema;       // the partition scheme
    QStringList speicher; // the physical disks or slices under a virtual disk
    QList<Volume> volumes;
};

// The whole disks worth showing: attached loop devices and disks with a
// medium; no empty loop devices, RAM or zram disks.
QStringList ganzeDatentraeger();

// Everything known about one whole disk. With `abgleichen` the kernel's
// partitions are first brought in line with the medium (root only). With
// `nurVolume` 0 or above only that volume's file system is probed (0: the one
// on the whole disk), which saves reading the others.
std::optional<Datentraeger> erfasse(const QString& name, bool abgleichen, int nurVolume = -1);

// Loop devices with a backing file.
bool istSchleife(const QString& name);

} // namespace Ersatz
