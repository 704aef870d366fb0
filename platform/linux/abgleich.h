#pragma once

#include "platform/linux/tabelle.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Ersatz {

// A partition as the kernel knows it.
struct KernPartition {
    int nummer = 0;
    int64_t startSektor = 0;
    int64_t sektoren = 0;
    dev_t geraet = 0;
};

std::vector<KernPartition> kernPartitionen(const std::string& disk);

// Brings the kernel's partitions of the whole disk (open as fd) in line with
// the table on the medium, after an image was written: first the kernel's own
// re-read, and where that finds nothing (a loop device, a kernel without the
// parser) partition by partition. Busy partitions stay as they are. Needs root.
void gleicheAb(int fd, const std::string& disk, const Tabelle& tabelle);

// Removes every partition the kernel knows of the disk (before a loop device
// is detached, which would leave them behind).
void entferneKernPartitionen(int fd, const std::string& disk);

// "8:17" as a device number; 0 for anything else.
dev_t geraetAus(const std::string& text);

} // namespace Ersatz
