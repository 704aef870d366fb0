#include "platform/plattform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Plattform {

QString systemwerkzeug(const QString& name) {
    const QString ersatz = qEnvironmentVariable("TORVIFLASH_SYSTEM");
    if (!ersatz.isEmpty()) return QDir(ersatz).filePath(name);
    // Installed layout: bin/torviflash next to libexec/torviflash/NAME.
    const QString programm = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(QFileInfo(programm).absolutePath() +
                           QStringLiteral("/../libexec/torviflash/") + name);
}

bool pipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

bool socketpair(int fds[2]) {
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
}

void leseVoraus(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

QString rohGeraet(const QString& disk) {
    return QStringLiteral("/dev/") + disk;
}

bool ungepuffert(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

bool vollFlush(int fd) {
    if (fsync(fd) != 0) return false;
    // Only a block device has a buffer cache of its own to drop.
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    return !S_ISBLK(info.st_mode) || ioctl(fd, BLKFLSBUF, 0) == 0;
}

namespace {

// The block device a file system in user space (fuseblk, as the FAT of a
// card is mounted here) writes to: its writes sit in that device's cache,
// which an fsync of one of its files does not reach. Empty for any other
// file system.
QString fuseGeraet(int fd) {
    constexpr decltype(statfs::f_type) FUSE_MAGIC = 0x65735546;
    struct statfs fs {};
    struct stat info {};
    if (fstatfs(fd, &fs) != 0 || fs.f_type != FUSE_MAGIC || fstat(fd, &info) != 0) return {};
    QFile uevent(QStringLiteral("/sys/dev/block/%1:%2/uevent")
                     .arg(major(info.st_dev))
                     .arg(minor(info.st_dev)));
    if (!uevent.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& zeile : uevent.readAll().split('\n'))
        if (zeile.startsWith("DEVNAME="))
            return QStringLiteral("/dev/") + QString::fromUtf8(zeile.mid(8));
    return {};
}

} // namespace

bool dateiFlush(int fd) {
    if (fsync(fd) != 0) return false;
    const QString geraet = fuseGeraet(fd);
    if (geraet.isEmpty()) return true;
    const int gfd = open(QFile::encodeName(geraet).constData(), O_RDONLY | O_CLOEXEC);
    // Only root may open the device; without it the file's own flush is all there is.
    if (gfd < 0) return true;
    const bool gut = fsync(gfd) == 0;
    const int nummer = errno;
    close(gfd);
    errno = nummer;
    return gut;
}

void grosseBloeckeZurueckgeben() {
    // glibc raises its mapping threshold to the size of every mapped block
    // that is freed: after the first job the decoder's buffers came from the
    // per-thread arenas, which kept them once freed (200 MiB after 30 jobs).
    // A threshold that is set stays fixed, and so does the trim threshold.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void fadenName(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

qint64 sektorGroesse(int fd) {
    int groesse = 0;
    if (ioctl(fd, BLKSSZGET, &groesse) != 0 || groesse <= 0) return 512;
    return groesse;
}

std::optional<QString> karteBelegt(const QString& disk) {
    QStringList pfade;
    const QDir block(QStringLiteral("/sys/block/") + disk);
    for (const QString& name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo::exists(block.filePath(name) + QStringLiteral("/partition")))
            pfade << QStringLiteral("/dev/") + name;
    pfade << rohGeraet(disk);
    for (const QString& pfad : pfade) {
        // The kernel refuses an exclusive open while a file system, even one
        // detached lazily, still holds the device.
        const int fd = ::open(QFile::encodeName(pfad).constData(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EBUSY)
                return QStringLiteral("„%1“ wird noch von einem Dateisystem gehalten.").arg(pfad);
            continue;
        }
        fsync(fd);
        ioctl(fd, BLKFLSBUF, 0);
        close(fd);
    }
    return std::nullopt;
}

qint64 pipeGroesse(int fd, qint64 wunsch) {
    fcntl(fd, F_SETPIPE_SZ, int(wunsch));
    return fcntl(fd, F_GETPIPE_SZ);
}

qint64 inPipe(int fd, const char* daten, qint64 anzahl) {
    iovec stueck{const_cast<char*>(daten), size_t(anzahl)};
    return vmsplice(fd, &stueck, 1, 0);
}

QString appOrt() {
    return appOrtVon(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
}

bool tausche(const QString& a, const QString& b) {
    return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD,
                       QFile::encodeName(b).constData(), RENAME_EXCHANGE) == 0;
}

QString oeffner(const QString& app) {
    const QString ersatz = qEnvironmentVariable("TORVIFLASH_SYSTEM");
    if (!ersatz.isEmpty()) return QDir(ersatz).filePath(QStringLiteral("open"));
    return app + QStringLiteral("/Contents/libexec/torviflash/open");
}

QString testabbildMuster() {
    return QStringLiteral("^/dev/loop[0-9]+$");
}

} // namespace Plattform
