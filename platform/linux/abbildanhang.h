#pragma once

#include <QString>

namespace Ersatz {

// Attaches the disk image of a self-update (on Linux a squashfs file) on a
// read-only loop device and mounts it read-only at `ort`. Returns the loop
// device. A file that is no such image, or a truncated one, is refused with a
// sentence; nothing stays attached after a failure. Throws TFFehler.
QString haengeAbbildAn(const QString& abbild, const QString& ort);

// Unmounts the image at `ort` and frees its loop device; with `erzwingen`
// also while files on it are open. Throws TFFehler.
void loeseAbbild(const QString& ort, bool erzwingen);

} // namespace Ersatz
