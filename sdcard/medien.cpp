#include "platform/plattform.h"
#include "sdcard/kartenwahl.h"
#include "sdcard/sdcard.h"

#include <QHash>
#include <future>

namespace {

std::optional<QVariantMap> diskutilInfo(const QString& ziel) {
    return Kern::plist(Plattform::systemwerkzeug(QStringLiteral("diskutil")),
                       {QStringLiteral("info"), QStringLiteral("-plist"), ziel});
}

QStringList ganzeDisks(const QVariantMap& liste) {
    QStringList disks;
    const QVariant ganze = liste.value(QStringLiteral("WholeDisks"));
    if (ganze.typeId() != QMetaType::QVariantList) return disks;
    for (const QVariant& d : ganze.toList())
        if (d.typeId() == QMetaType::QString && !disks.contains(d.toString()))
            disks << d.toString();
    return disks;
}

} // namespace

QSet<QString> Kern::startDatentraeger() {
    QSet<QString> disks;
    const auto wurzel = diskutilInfo(QStringLiteral("/"));
    if (!wurzel) return disks;
    const auto behaelter = feld<QString>(QVariant(*wurzel), QStringLiteral("ParentWholeDisk"));
    if (!behaelter) return disks;
    disks.insert(*behaelter);

    const auto info = diskutilInfo(*behaelter);
    if (!info) return disks;
    const QVariant speicher = info->value(QStringLiteral("APFSPhysicalStores"));
    if (speicher.typeId() != QMetaType::QVariantList) return disks;
    for (const QVariant& eintrag : speicher.toList()) {
        const auto teil = feld<QString>(eintrag, QStringLiteral("APFSPhysicalStore"));
        if (!teil) continue;
        const auto teilInfo = diskutilInfo(*teil);
        if (!teilInfo) continue;
        if (const auto d = feld<QString>(QVariant(*teilInfo), QStringLiteral("ParentWholeDisk")))
            disks.insert(*d);
    }
    return disks;
}

QSet<QString> Kern::hdiutilAbbilder() {
    // Several test images are separated as the folders of PATH are.
    const QStringList abbilder =
        Einstellungen::testabbild().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (abbilder.isEmpty()) return {};
    const auto info = plist(Plattform::systemwerkzeug(QStringLiteral("hdiutil")),
                            {QStringLiteral("info"), QStringLiteral("-plist")});
    if (!info) return {};
    QSet<QString> disks;
    for (const QString& abbild : abbilder)
        disks.unite(Kartenwahl::testabbildDisks(*info, abbild));
    return disks;
}

QList<Medium> Kern::medien(double minGB, double maxGB, bool auchVirtuell, const QString& nurDisk) {
    // In test mode only the test image's disks are offered: while none is
    // attached the list is empty whatever diskutil says, so it is not asked.
    // The app scans every couple of seconds, mostly for nothing.
    QSet<QString> abbilder;
    if (auchVirtuell) {
        abbilder = hdiutilAbbilder();
        if (abbilder.isEmpty()) return {};
    }
    // Every look is a tool run of its own, and most wait for nothing but the
    // tool: the independent ones run side by side.
    auto system = std::async(std::launch::async, startDatentraeger);
    const auto liste = plist(Plattform::systemwerkzeug(QStringLiteral("diskutil")),
                             {QStringLiteral("list"), QStringLiteral("-plist")});
    Kartenwahl::Auswahl auswahl{minGB, maxGB, auchVirtuell, system.get(), abbilder};
    if (!liste || liste->isEmpty()) return {};

    QHash<QString, std::shared_future<std::optional<QVariantMap>>> infos;
    for (const QString& d : ganzeDisks(*liste))
        if (!auswahl.system.contains(d) && (nurDisk.isEmpty() || d == nurDisk))
            infos.insert(d, std::async(std::launch::async, diskutilInfo, d).share());
    return Kartenwahl::waehle(
        *liste,
        [&infos](const QString& d) -> std::optional<QVariantMap> {
            const auto info = infos.constFind(d);
            return info == infos.constEnd() ? std::nullopt : info->get();
        },
        auswahl);
}
