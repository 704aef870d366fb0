#pragma once

#include "platform/linux/einhaengetabelle.h"

namespace Ersatz {

// Unmounts one mount with its writes flushed and removes our mount folder.
// A busy file system fails with a sentence for the user unless `erzwingen`:
// then FUSE connections are cut, and a kernel file system is made read-only
// and detached, so that nothing can write into a new image later. Throws
// TFFehler.
void haengeAus(const Einhaengung& e, bool erzwingen);

// Waits until no process holds the block device open (a FUSE daemon after its
// unmount), for at most the given time.
void warteBisFrei(dev_t geraet, int millisekunden);

} // namespace Ersatz
