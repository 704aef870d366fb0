#include "core/kern.h"
#include "platform/plattform.h"
#include "sdcard/datentraeger.h"

namespace {

std::optional<QVariantMap> diskutilInfo(const QString& ziel) {
    return Kern::plist(Plattform::werkzeug(QStringLiteral("diskutil")),
                       {QStringLiteral("info"), QStringLiteral("-plist"), ziel});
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
    const QString abbild = qEnvironmentVariable("TORVIFLASH_ABBILD");
    if (abbild.isEmpty()) return {};
    const auto info = plist(Plattform::werkzeug(QStringLiteral("hdiutil")),
                            {QStringLiteral("info"), QStringLiteral("-plist")});
    if (!info) return {};
    return Datentraeger::abbildDisks(*info, abbild);
}

QList<Medium> Kern::medien(double minGB, double maxGB, bool auchVirtuell) {
    const auto liste = plist(Plattform::werkzeug(QStringLiteral("diskutil")),
                             {QStringLiteral("list"), QStringLiteral("-plist")});
    if (!liste || liste->isEmpty()) return {};
    Datentraeger::Auswahl auswahl{minGB, maxGB, auchVirtuell, startDatentraeger(),
                                  auchVirtuell ? hdiutilAbbilder() : QSet<QString>()};
    return Datentraeger::waehle(*liste, diskutilInfo, auswahl);
}
