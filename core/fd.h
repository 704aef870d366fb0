#pragma once

#include "platform/fd.h"

#include <QtGlobal>

// Writes all `anzahl` bytes, at `versatz` when it is not negative (pwrite, no
// shared file position) or else at the current position. Repeats writes
// interrupted by a signal and continues after short ones. Returns 0 or errno;
// a write that takes nothing is ENOSPC, since only a full medium does that.
int schreibeAlles(int fd, const char* daten, qint64 anzahl, qint64 versatz = -1);
