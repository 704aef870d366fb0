#include "platform/linux/ganzedisk.h"
#include "core/fehler.h"
#include "platform/linux/einhaengetabelle.h"
#include "platform/linux/sysfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Ersatz {

Ziel gesuchtesZiel(const QString& angabe) {
    const auto z = ziel(angabe);
    if (!z)
        throw TFFehler(QStringLiteral("Den Datenträger „%1“ gibt es nicht. Ist die Karte noch "
                                      "eingesteckt?")
                           .arg(angabe));
    return *z;
}

Datentraeger gesuchteDisk(const QString& angabe, bool abgleichen, int nurVolume) {
    const auto d = erfasse(gesuchtesZiel(angabe).disk, abgleichen, nurVolume);
    if (!d)
        throw TFFehler(QStringLiteral("Den Datenträger „%1“ gibt es nicht. Ist die Karte noch "
                                      "eingesteckt?")
                           .arg(angabe));
    return *d;
}

void nurEchtesSystem() {
    if (!echtesSystem())
        throw TFFehler(QStringLiteral("Unter einem nachgebildeten Gerätebaum (TORVIFLASH_SYSFS) "
                                      "wird nichts ein- oder ausgehängt."));
}

namespace {

void sammle(const QString& disk, QStringList& disks) {
    if (disks.contains(disk)) return;
    disks << disk;
    const QDir block(sysfs() + QStringLiteral("/block/") + disk);
    QStringList unter = QDir(block.filePath(QStringLiteral("slaves")))
                            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // A partition's own slaves (a mapped partition) count as well.
    for (const QString& teil : block.entryList({disk + QLatin1Char('*')}, QDir::Dirs))
        unter += QDir(block.filePath(teil + QStringLiteral("/slaves")))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& name : unter)
        if (const auto z = zielVonKernName(name)) sammle(z->disk, disks);
}

} // namespace

QStringList systemDisks() {
    QList<dev_t> geraete;
    struct stat st {};
    if (::stat("/", &st) == 0) geraete << st.st_dev;
    for (const Einhaengung& e : einhaengungen())
        if (e.ort == QLatin1String("/")) geraete << e.geraet << e.roh;
    QStringList disks;
    for (const dev_t g : geraete) {
        const QString echt =
            QFileInfo(sysfs() + QStringLiteral("/dev/block/%1:%2").arg(major(g)).arg(minor(g)))
                .canonicalFilePath();
        if (echt.isEmpty()) continue;
        if (const auto z = zielVonKernName(QFileInfo(echt).fileName())) sammle(z->disk, disks);
    }
    return disks;
}

void nichtDasSystem(const QString& angabe) {
    const auto z = ziel(angabe);
    if (z && systemDisks().contains(z->disk))
        throw TFFehler(QStringLiteral("„%1“ ist die Platte, von der das System läuft; sie wird "
                                      "weder ein- noch ausgehängt noch ausgeworfen. Bitte die "
                                      "Karte angeben.")
                           .arg(z->disk));
}

} // namespace Ersatz
