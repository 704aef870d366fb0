#include "platform/plattform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits.h>
#include <mach-o/dyld.h>
#include <stdio.h>
#include <stdlib.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/disk.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Plattform {

namespace {

// Without pipe2 and SOCK_CLOEXEC; children are spawned with posix_spawn, which
// honours the flag set right afterwards.
bool ohneErbe(int fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
    return true;
}

} // namespace

QString systemwerkzeug(const QString& name) {
    const QString ersatz = qEnvironmentVariable("TORVIFLASH_SYSTEM");
    if (!ersatz.isEmpty()) return QDir(ersatz).filePath(name);
    if (name == QLatin1String("diskutil") || name == QLatin1String("ioreg"))
        return QStringLiteral("/usr/sbin/") + name;
    if (name == QLatin1String("authopen")) return QStringLiteral("/usr/libexec/authopen");
    return QStringLiteral("/usr/bin/") + name;
}

bool pipe(int fds[2]) {
    return ::pipe(fds) == 0 && ohneErbe(fds);
}

bool socketpair(int fds[2]) {
    return ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0 && ohneErbe(fds);
}

void leseVoraus(int fd) {
    fcntl(fd, F_RDAHEAD, 1);
}

QString rohGeraet(const QString& disk) {
    return QStringLiteral("/dev/r") + disk;
}

// /dev/rdiskN is a character device: every transfer goes to the driver and
// none through the buffer cache, so the read-back reads the card. F_NOCACHE
// keeps the unified buffer cache out as well should a caller ever hand over
// a block device (/dev/diskN); there it must take.
bool ungepuffert(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    const bool ohneCache = fcntl(fd, F_NOCACHE, 1) != -1;
    return S_ISCHR(info.st_mode) || ohneCache;
}

bool vollFlush(int fd) {
    if (fcntl(fd, F_FULLFSYNC) != -1) return true;
    // A device that knows no full flush still gets the ordinary one; any
    // other refusal is the card's.
    if (errno != ENOTTY && errno != ENOTSUP && errno != EINVAL) return false;
    return fsync(fd) == 0;
}

bool dateiFlush(int fd) {
    // fsync leaves the data in the drive's cache; file systems that cannot
    // do more refuse F_FULLFSYNC, and fsync is then all there is.
    return fcntl(fd, F_FULLFSYNC) != -1 || fsync(fd) == 0;
}

bool ordnerFlush(const QString& ordner) {
    const int fd = open(QFile::encodeName(ordner).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool gut = dateiFlush(fd);
    const int nummer = errno;
    close(fd);
    errno = nummer;
    return gut;
}

void grosseBloeckeZurueckgeben() {
    // The system allocator hands large blocks back when they are freed by
    // itself; it has no threshold that grows.
}

void fadenName(const char* name) {
    pthread_setname_np(name);
}

qint64 sektorGroesse(int fd) {
    uint32_t groesse = 0;
    if (ioctl(fd, DKIOCGETBLOCKSIZE, &groesse) != 0 || groesse == 0) return 512;
    return groesse;
}

// Nothing to look at here, unlike on Linux: diskutil unmountDisk (also with
// force) exits 0 only when no volume of the disk is mounted any more, and
// macOS has no lazy unmount that would leave a detached file system behind to
// write late pages over the new image. Unmounting flushes and drops the
// volumes' buffers, and the job reads and writes the raw device, which
// bypasses the buffer cache (ungepuffert).
std::optional<QString> karteBelegt(const QString&) {
    return std::nullopt;
}

// Pipes here grow by themselves up to this size.
qint64 pipeGroesse(int, qint64) {
    return 65536;
}

qint64 inPipe(int fd, const char* daten, qint64 anzahl) {
    return write(fd, daten, size_t(anzahl));
}

QString appOrt() {
    uint32_t laenge = 0;
    _NSGetExecutablePath(nullptr, &laenge);
    QByteArray pfad(int(laenge), '\0');
    if (_NSGetExecutablePath(pfad.data(), &laenge) != 0) return {};
    char echt[PATH_MAX];
    if (!realpath(pfad.constData(), echt)) return {};
    return appOrtVon(QFile::decodeName(echt));
}

bool tausche(const QString& a, const QString& b) {
    return renamex_np(QFile::encodeName(a).constData(), QFile::encodeName(b).constData(),
                      RENAME_SWAP) == 0;
}

QString oeffner(const QString&) {
    return QStringLiteral("/usr/bin/open");
}

QString testabbildMuster() {
    return QStringLiteral("^/dev/disk[0-9]+$");
}

} // namespace Plattform
