#include "platform/plattform.h"

#include <QDir>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace Plattform {

QString werkzeug(const QString& name) {
    const QString ersatz = qEnvironmentVariable("TORVIFLASH_SYSTEM");
    if (!ersatz.isEmpty()) return QDir(ersatz).filePath(name);
    if (name == QLatin1String("diskutil") || name == QLatin1String("ioreg"))
        return QStringLiteral("/usr/sbin/") + name;
    if (name == QLatin1String("authopen")) return QStringLiteral("/usr/libexec/authopen");
    return QStringLiteral("/usr/bin/") + name;
}

QString rohGeraet(const QString& disk) {
    return QStringLiteral("/dev/r") + disk;
}

// The raw character device is unbuffered already.
bool ungepuffert(int) {
    return true;
}

void vollFlush(int fd) {
    fcntl(fd, F_FULLFSYNC);
}

// diskutil unmountDisk succeeds only when no volume of the disk stays
// mounted, and the raw device bypasses every cache.
std::optional<QString> karteBelegt(const QString&) {
    return std::nullopt;
}

// Pipes here grow by themselves up to this size.
qint64 rohrGroesse(int, qint64) {
    return 65536;
}

qint64 inRohr(int fd, const char* daten, qint64 anzahl) {
    return write(fd, daten, size_t(anzahl));
}

QString abbildMuster() {
    return QStringLiteral("^/dev/disk[0-9]+$");
}

QString datenOrdner() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/TorviFlash");
}

} // namespace Plattform
