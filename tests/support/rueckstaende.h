#pragma once

// What an operation may leave behind in its process: open descriptors and
// children. Plain POSIX, so that helper programs without Qt can report it too.

#include <cerrno>

#include <dirent.h>
#include <sys/wait.h>

// Open descriptors of this process (the one that lists them counts every time).
inline int offeneDeskriptoren() {
    int anzahl = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++anzahl;
        ::closedir(d);
    }
    return anzahl;
}

// True when this process has no child, running or unreaped.
inline bool ohneKinder() {
    int status;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}
