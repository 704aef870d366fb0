#pragma once

#include <string>
#include <vector>

namespace Ersatz {

// The file behind a loop device. Two devices on one file are one card, and
// the program must not be offered the same card twice.
struct Unterlage {
    // "device:inode" of the file; where this process can learn neither, the
    // path the kernel shows for it.
    std::string datei;
    long long versatz = 0; // bytes of the file before the device's first byte
};

// The backing file of loop device `name`; an empty `datei` when it has none.
Unterlage unterlage(const std::string& name);

// `namen` (in natural order) with one device for each backing file: the first
// that starts at the beginning of the file, else the first of them. Disks that
// are no loop devices stay as they are.
std::vector<std::string> einmalJeAbbild(const std::vector<std::string>& namen);

} // namespace Ersatz
