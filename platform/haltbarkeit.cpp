#include "platform/plattform.h"

#include <QDirIterator>
#include <QFile>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a regular file or folder only for its flush: never through a link,
// and never a FIFO or device, whose open could block or mean something else.
bool flushe(const QString& pfad, const struct stat& info) {
    int art = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (S_ISDIR(info.st_mode))
        art |= O_DIRECTORY;
    else if (!S_ISREG(info.st_mode))
        return true;
    const int fd = ::open(QFile::encodeName(pfad).constData(), art);
    if (fd < 0) return false;
    const bool gut = Plattform::dateiFlush(fd);
    const int nummer = errno;
    ::close(fd);
    errno = nummer;
    return gut;
}

bool flushe(const QString& pfad) {
    struct stat info {};
    if (::lstat(QFile::encodeName(pfad).constData(), &info) != 0) return false;
    return flushe(pfad, info);
}

} // namespace

bool Plattform::pfadFlush(const QString& pfad) {
    return flushe(pfad);
}

bool Plattform::baumFlush(const QString& wurzel) {
    if (!flushe(wurzel)) return false;
    QDirIterator alle(wurzel, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (alle.hasNext())
        if (!flushe(alle.next())) return false;
    return true;
}
