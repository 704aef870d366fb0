#include "platform/linux/kennung.h"
#include "platform/linux/sysfs.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace Ersatz {

QString kennung(const QString& disk, int partition) {
    return partition == 0 ? disk : disk + QLatin1Char('s') + QString::number(partition);
}

QString kernName(const QString& disk, int partition) {
    if (partition == 0) return disk;
    const bool endetMitZiffer = !disk.isEmpty() && disk.back().isDigit();
    return disk + (endetMitZiffer ? QStringLiteral("p") : QString()) + QString::number(partition);
}

namespace {

bool istGanzeDisk(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
           QFileInfo::exists(sysfs() + QStringLiteral("/block/") + name);
}

} // namespace

std::optional<Ziel> zielVonKernName(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    if (istGanzeDisk(name)) return Ziel{name, 0};
    const QString pfad = sysfs() + QStringLiteral("/class/block/") + name;
    const qint64 nummer = liesZahl(pfad + QStringLiteral("/partition"), 0);
    if (nummer <= 0) return std::nullopt;
    // The partition's folder sits inside its disk's folder.
    const QString disk = QFileInfo(QFileInfo(pfad).canonicalFilePath()).dir().dirName();
    if (!istGanzeDisk(disk)) return std::nullopt;
    return Ziel{disk, int(nummer)};
}

std::optional<Ziel> ziel(const QString& angabe) {
    QString name = angabe;
    if (name.startsWith(QLatin1String("/dev/"))) name = name.mid(5);
    // "." and ".." name folders of the device tree, never a disk.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/')))
        return std::nullopt;
    if (istGanzeDisk(name)) return Ziel{name, 0};
    static const QRegularExpression muster(QStringLiteral("^(.+)s([0-9]{1,4})$"));
    const auto treffer = muster.match(name);
    if (treffer.hasMatch() && istGanzeDisk(treffer.captured(1)) && treffer.captured(2).toInt() > 0)
        return Ziel{treffer.captured(1), treffer.captured(2).toInt()};
    return zielVonKernName(name);
}

} // namespace Ersatz
