#pragma once

#include <QString>
#include <optional>

// Between the program and the stand-ins, partition N of whole disk d is
// called d + "s" + N, as on macOS; the kernel calls it sdb1, mmcblk0p1,
// loop3p1.
namespace Ersatz {

struct Ziel {
    QString disk;      // kernel name of the whole disk
    int partition = 0; // 0: the whole disk
};

QString kennung(const QString& disk, int partition);
QString kernName(const QString& disk, int partition);

// Resolves "loop3", "/dev/loop3", "loop3s1", "/dev/loop3s1" and the kernel's
// own partition names; nothing when no such disk exists.
std::optional<Ziel> ziel(const QString& angabe);

// The whole disk and partition number of a kernel block device name.
std::optional<Ziel> zielVonKernName(const QString& name);

} // namespace Ersatz
