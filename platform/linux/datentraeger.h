#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Ersatz {

// One partition, or the file system on a whole disk without partitions.
struct Volume {
    int nummer = 0;      // 0: the file system on the whole disk
    std::string kennung; // loop3s1
    std::string geraet;  // /dev/loop3p1
    dev_t imKern = 0;    // 0 while the kernel does not know the partition
    int64_t start = 0;   // bytes from the start of the disk
    int64_t bytes = 0;
    std::string art;         // partition type: Windows_FAT_32, Linux …
    std::string dateisystem; // vfat, ext4 …
    std::string fassung;     // FAT32 …
    std::string name;        // the volume label
    std::string ort;         // the mount point; empty when not mounted
};

// One whole disk with the facts the program asks about.
struct Datentraeger {
    std::string name;   // loop3, sdb, mmcblk0
    std::string geraet; // /dev/loop3
    dev_t nummer = 0;
    int64_t bytes = 0;
    bool nurLesen = false;
    bool entnehmbar = false;
    bool intern = true;
    bool virtuell = false;
    std::string bus;                   // Disk Image, USB, Secure Digital …
    std::string modell;                // the medium's name
    std::string registerName;          // names the reader (or image) the medium sits in
    std::string baumPfad;              // where that reader hangs in the device tree
    std::string abbild;                // the backing file of a loop device
    std::string schema;                // the partition scheme
    std::vector<std::string> speicher; // the physical disks or slices under a virtual disk
    std::vector<Volume> volumes;
};

// The whole disks worth showing: attached loop devices and disks with a
// medium; no empty loop devices, RAM or zram disks, and one loop device per
// image file. In natural order.
std::vector<std::string> ganzeDatentraeger();

// Everything known about one whole disk. With `abgleichen` the kernel's
// partitions are first brought in line with the medium (root only). With
// `nurVolume` 0 or above only that volume's file system is probed (0: the one
// on the whole disk), which saves reading the others.
std::optional<Datentraeger> erfasse(const std::string& name, bool abgleichen, int nurVolume = -1);

// Loop devices with a backing file.
bool istSchleife(const std::string& name);

} // namespace Ersatz
