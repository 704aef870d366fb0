#include "platform/linux/abgleich.h"
#include "platform/linux/sysfs.h"

#include <QDir>
#include <algorithm>

#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

namespace Ersatz {

namespace {

dev_t geraetAus(const QString& text) {
    const QStringList teile = text.split(QLatin1Char(':'));
    if (teile.size() != 2) return 0;
    return makedev(teile[0].toUInt(), teile[1].toUInt());
}

// The kernel gives an extended partition only one or two sectors, so that
// nobody puts a file system onto the container.
QList<KernPartition> soll(const Tabelle& tabelle) {
    QList<KernPartition> liste;
    for (const TabellenEintrag& e : tabelle.eintraege)
        liste << KernPartition{e.nummer, e.startSektor,
                               e.erweitert ? std::min<qint64>(e.sektoren, 2) : e.sektoren, 0};
    return liste;
}

bool gleich(const KernPartition& a, const KernPartition& b) {
    return a.nummer == b.nummer && a.startSektor == b.startSektor && a.sektoren == b.sektoren;
}

bool gleich(const QList<KernPartition>& a, const QList<KernPartition>& b) {
    if (a.size() != b.size()) return false;
    for (const KernPartition& p : a)
        if (std::none_of(b.begin(), b.end(), [&](const KernPartition& q) { return gleich(p, q); }))
            return false;
    return true;
}

bool blkpg(int fd, int op, const KernPartition& p) {
    blkpg_partition teil{};
    teil.pno = p.nummer;
    teil.start = p.startSektor * 512;
    teil.length = p.sektoren * 512;
    blkpg_ioctl_arg arg{};
    arg.op = op;
    arg.datalen = sizeof teil;
    arg.data = &teil;
    return ::ioctl(fd, BLKPG, &arg) == 0;
}

} // namespace

QList<KernPartition> kernPartitionen(const QString& disk) {
    QList<KernPartition> liste;
    const QDir ordner(sysfs() + QStringLiteral("/block/") + disk);
    for (const QString& name : ordner.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString pfad = ordner.filePath(name);
        const qint64 nummer = liesZahl(pfad + QStringLiteral("/partition"), 0);
        if (nummer <= 0) continue;
        liste << KernPartition{int(nummer), liesZahl(pfad + QStringLiteral("/start")),
                               liesZahl(pfad + QStringLiteral("/size")),
                               geraetAus(lies(pfad + QStringLiteral("/dev")))};
    }
    std::sort(liste.begin(), liste.end(),
              [](const KernPartition& a, const KernPartition& b) { return a.nummer < b.nummer; });
    return liste;
}

void gleicheAb(int fd, const QString& disk, const Tabelle& tabelle) {
    if (!tabelle.gelesen) return;
    const QList<KernPartition> ziel = soll(tabelle);
    QList<KernPartition> ist = kernPartitionen(disk);
    if (gleich(ziel, ist)) return;
    if (::ioctl(fd, BLKRRPART) == 0) {
        ist = kernPartitionen(disk);
        if (!ist.isEmpty() || ziel.isEmpty()) return;
    }
    for (const KernPartition& p : ist) {
        const auto neu = std::find_if(ziel.begin(), ziel.end(),
                                      [&](const KernPartition& q) { return q.nummer == p.nummer; });
        if (neu == ziel.end() || neu->startSektor != p.startSektor)
            blkpg(fd, BLKPG_DEL_PARTITION, p);
        else if (neu->sektoren != p.sektoren)
            blkpg(fd, BLKPG_RESIZE_PARTITION, *neu);
    }
    ist = kernPartitionen(disk);
    for (const KernPartition& p : ziel)
        if (std::none_of(ist.begin(), ist.end(),
                         [&](const KernPartition& q) { return q.nummer == p.nummer; }))
            blkpg(fd, BLKPG_ADD_PARTITION, p);
}

void entferneKernPartitionen(int fd, const QString& disk) {
    for (const KernPartition& p : kernPartitionen(disk))
        blkpg(fd, BLKPG_DEL_PARTITION, p);
}

} // namespace Ersatz
