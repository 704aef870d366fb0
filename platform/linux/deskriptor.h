#pragma once

namespace Ersatz {

// Sends the open descriptor over the Unix socket `sock` as SCM_RIGHTS with
// one data byte. Throws TFFehler.
void sendeDeskriptor(int sock, int fd);

} // namespace Ersatz
