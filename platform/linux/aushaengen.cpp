#include "platform/linux/aushaengen.h"
#include "core/fehler.h"
#include "platform/linux/einhaengen.h"
#include "platform/linux/griff.h"
#include "platform/linux/hilfslauf.h"
#include "platform/linux/start.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ersatz {

namespace {

bool istOffen(dev_t geraet) {
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit()) continue;
        const QDir fds(proc.filePath(pid) + QStringLiteral("/fd"));
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st;
            if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0 &&
                S_ISBLK(st.st_mode) && st.st_rdev == geraet)
                return true;
        }
    }
    return false;
}

void mitUdisks(const Einhaengung& e, bool erzwingen) {
    QStringList argumente{QStringLiteral("unmount"), QStringLiteral("-b"), e.quelle,
                          QStringLiteral("--no-user-interaction")};
    if (erzwingen) argumente << QStringLiteral("--force");
    const Hilfslauf lauf = fuehreAus(QStringLiteral("udisksctl"), argumente, 50);
    if (lauf.code != 0)
        throw TFFehler(QStringLiteral("„%1“ lässt sich nicht aushängen. %2")
                           .arg(e.ort, lauf.fehler.trimmed())
                           .trimmed());
}

void erzwungen(const Einhaengung& e, const QByteArray& ort) {
    if (Fd g = oeffne(e.ort, O_RDONLY | O_DIRECTORY); g.offen()) ::syncfs(g.get());
    if (istFuse(e)) {
        // Cutting the connection ends every open file, as a forced unmount on macOS does.
        if (::umount2(ort.constData(), MNT_FORCE | MNT_DETACH | UMOUNT_NOFOLLOW) != 0)
            throw TFFehler(QStringLiteral("„%1“ lässt sich auch erzwungen nicht aushängen (%2).")
                               .arg(e.ort, grund(errno)));
        return;
    }
    // A detached kernel file system lives on until its last file is closed and
    // would then write into whatever is on the card by then: read-only first.
    if (::mount(nullptr, ort.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        throw TFFehler(QStringLiteral("„%1“ lässt sich auch erzwungen nicht aushängen: Ein "
                                      "Programm schreibt noch darauf. Bitte das Programm "
                                      "beenden.")
                           .arg(e.ort));
    if (::umount2(ort.constData(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0)
        throw TFFehler(QStringLiteral("„%1“ lässt sich auch erzwungen nicht aushängen (%2).")
                           .arg(e.ort, grund(errno)));
}

} // namespace

std::optional<QString> belegt(const QString& pfad) {
    struct stat st;
    if (::stat(QFile::encodeName(pfad).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::nullopt;
    // A file system the kernel still holds, also one detached lazily, claims
    // the device for itself; a process that has it open keeps pages of its own.
    if (istOffen(st.st_rdev))
        return QStringLiteral("„%1“ ist noch in einem Programm geöffnet.").arg(pfad);
    Fd g = oeffne(pfad, O_RDONLY | O_EXCL);
    if (!g.offen() && errno == EBUSY)
        return QStringLiteral("„%1“ wird noch benutzt: Ein Programm hat dort eine Datei offen.")
            .arg(pfad);
    if (g.offen()) {
        // What is left in the device's cache must neither reach the card later nor be read
        // instead of what will be written.
        ::fsync(g.get());
        ::ioctl(g.get(), BLKFLSBUF, 0);
    }
    return std::nullopt;
}

void haengeAus(const Einhaengung& e, bool erzwingen) {
    if (::geteuid() != 0) return mitUdisks(e, erzwingen);
    const QByteArray ort = QFile::encodeName(e.ort);
    if (::umount2(ort.constData(), UMOUNT_NOFOLLOW) != 0) {
        const int fehler = errno;
        if (fehler != EBUSY)
            throw TFFehler(
                QStringLiteral("„%1“ lässt sich nicht aushängen (%2).").arg(e.ort, grund(fehler)));
        if (!erzwingen)
            throw TFFehler(QStringLiteral("„%1“ wird noch benutzt: Ein Programm hat dort eine "
                                          "Datei oder einen Ordner offen.")
                               .arg(e.ort));
        erzwungen(e, ort);
    }
    if (e.ort.startsWith(einhaengeOrdner() + QLatin1Char('/'))) ::rmdir(ort.constData());
}

} // namespace Ersatz
