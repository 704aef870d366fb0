#pragma once

#include "platform/linux/datentraeger.h"
#include "platform/linux/kennung.h"

#include <string>
#include <vector>

namespace Ersatz {

// The disk named by the caller ("/dev/loop3", "loop3s1" …), or the sentence
// that it does not exist (Fehler).
Ziel gesuchtesZiel(const std::string& angabe);
Datentraeger gesuchteDisk(const std::string& angabe, bool abgleichen, int nurVolume = -1);

// Refuses to mount, unmount or eject anything under a test tree.
void nurEchtesSystem();

// The whole disks the running system lives on: the one holding "/" and the
// physical disks beneath it (LVM, RAID, encryption).
std::vector<std::string> systemDisks();

// Refuses the disk named by the caller when the system runs from it.
void nichtDasSystem(const std::string& angabe);

} // namespace Ersatz
