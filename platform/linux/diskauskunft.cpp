#include "core/fehler.h"
#include "platform/linux/beschreibung.h"
#include "platform/linux/diskbefehle.h"
#include "platform/linux/einhaengetabelle.h"
#include "platform/linux/ganzedisk.h"
#include "platform/linux/plistausgabe.h"
#include "platform/linux/sysfs.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Ersatz {

namespace {

std::optional<Ziel> zielVonGeraet(dev_t geraet) {
    const QString pfad =
        sysfs() + QStringLiteral("/dev/block/%1:%2").arg(major(geraet)).arg(minor(geraet));
    const QString echt = QFileInfo(pfad).canonicalFilePath();
    if (echt.isEmpty()) return std::nullopt;
    return zielVonKernName(QFileInfo(echt).fileName());
}

// The disk or partition that holds the file system of a path, such as "/".
Ziel zielVonPfad(const QString& pfad) {
    struct stat st;
    if (::stat(QFile::encodeName(pfad).constData(), &st) != 0)
        throw TFFehler(QStringLiteral("„%1“ gibt es nicht.").arg(pfad));
    if (const auto z = zielVonGeraet(st.st_dev)) return *z;
    // btrfs and FUSE give their files an anonymous number; the mount table knows the device.
    for (const Einhaengung& e : einhaengungen())
        if (e.roh == st.st_dev && e.geraet != e.roh)
            if (const auto z = zielVonGeraet(e.geraet)) return *z;
    throw TFFehler(QStringLiteral("„%1“ liegt auf keinem Datenträger.").arg(pfad));
}

} // namespace

int auskunft(const QString& angabe) {
    const bool istPfad =
        angabe.startsWith(QLatin1Char('/')) && !angabe.startsWith(QLatin1String("/dev/"));
    const Ziel z = istPfad ? zielVonPfad(angabe) : gesuchtesZiel(angabe);
    // Only the asked volume's file system is looked at: the others are not printed.
    const Datentraeger d = gesuchteDisk(z.disk, true, z.partition);
    if (z.partition == 0) {
        druckePlist(ganzeInfo(d));
        return 0;
    }
    for (const Volume& v : d.volumes) {
        if (v.nummer == z.partition) {
            druckePlist(volumeInfo(d, v));
            return 0;
        }
    }
    throw TFFehler(
        QStringLiteral("Die Partition „%1“ gibt es nicht.").arg(kennung(d.name, z.partition)));
}

} // namespace Ersatz
