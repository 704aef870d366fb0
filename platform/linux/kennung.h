#pragma once

#include <optional>
#include <string>

// Between the program and the stand-ins, partition N of whole disk d is
// called d + "s" + N, as on macOS; the kernel calls it sdb1, mmcblk0p1,
// loop3p1.
namespace Ersatz {

struct Ziel {
    std::string disk;  // kernel name of the whole disk
    int partition = 0; // 0: the whole disk
};

std::string kennung(const std::string& disk, int partition);
std::string kernName(const std::string& disk, int partition);

// Resolves "loop3", "/dev/loop3", "loop3s1", "/dev/loop3s1" and the kernel's
// own partition names; nothing when no such disk exists.
std::optional<Ziel> ziel(const std::string& angabe);

// The whole disk and partition number of a kernel block device name.
std::optional<Ziel> zielVonKernName(const std::string& name);

} // namespace Ersatz
