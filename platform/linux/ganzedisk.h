#pragma once

#include "platform/linux/datentraeger.h"
#include "platform/linux/kennung.h"

namespace Ersatz {

// The disk named by the caller ("/dev/loop3", "loop3s1" …), or the sentence
// that it does not exist.
Ziel gesuchtesZiel(const QString& angabe);
Datentraeger gesuchteDisk(const QString& angabe, bool abgleichen, int nurVolume = -1);

// Refuses to mount, unmount or eject anything under a test tree.
void nurEchtesSystem();

// The whole disks the running system lives on: the one holding "/" and the
// physical disks beneath it (LVM, RAID, encryption).
QStringList systemDisks();

// Refuses the disk named by the caller when the system runs from it.
void nichtDasSystem(const QString& angabe);

} // namespace Ersatz
