#pragma once

#include "platform/linux/einhaengetabelle.h"

#include <optional>
#include <string>

namespace Ersatz {

// Unmounts one mount with its writes flushed and removes our mount folder.
// A busy file system fails with a sentence for the user unless `erzwingen`:
// then FUSE connections are cut, and a kernel file system is made read-only
// and detached, so that nothing can write into a new image later. Throws
// Fehler.
void haengeAus(const Einhaengung& e, bool erzwingen);

// Why the block device at `pfad` is not free: a file system still holds it
// (also one that was detached lazily and lives on while a file is open), or a
// process has it open. When free, its buffers are written and dropped. Needs
// root; without the right to open it, nothing is known and nothing returned.
std::optional<std::string> belegt(const std::string& pfad);

} // namespace Ersatz
