#pragma once

#include "platform/linux/tabelle.h"

#include <QList>
#include <QString>
#include <sys/types.h>

namespace Ersatz {

// A partition as the kernel knows it.
struct KernPartition {
    int nummer = 0;
    qint64 startSektor = 0;
    qint64 sektoren = 0;
    dev_t geraet = 0;
};

QList<KernPartition> kernPartitionen(const QString& disk);

// Brings the kernel's partitions of the whole disk (open as fd) in line with
// the table on the medium, after an image was written: first the kernel's own
// re-read, and where that finds nothing (a loop device, a kernel without the
// parser) partition by partition. Busy partitions stay as they are. Needs root.
void gleicheAb(int fd, const QString& disk, const Tabelle& tabelle);

// Removes every partition the kernel knows of the disk (before a loop device
// is detached, which would leave them behind).
void entferneKernPartitionen(int fd, const QString& disk);

} // namespace Ersatz
