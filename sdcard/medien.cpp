#include "platform/plattform.h"
#include "sdcard/kartenwahl.h"
#include "sdcard/sdcard.h"

namespace {

std::optional<QVariantMap> diskutilInfo(const QString& ziel) {
    return Kern::plist(Plattform::systemwerkzeug(QStringLiteral("diskutil")),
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
    const QString abbild = Einstellungen::testabbild();
    if (abbild.isEmpty()) return {};
    const auto info = plist(Plattform::systemwerkzeug(QStringLiteral("hdiutil")),
                            {QStringLiteral("info"), QStringLiteral("-plist")});
    if (!info) return {};
    return Kartenwahl::testabbildDisks(*info, abbild);
}

QList<Medium> Kern::medien(double minGB, double maxGB, bool auchVirtuell) {
    const auto liste = plist(Plattform::systemwerkzeug(QStringLiteral("diskutil")),
                             {QStringLiteral("list"), QStringLiteral("-plist")});
    if (!liste || liste->isEmpty()) return {};
    Kartenwahl::Auswahl auswahl{minGB, maxGB, auchVirtuell, startDatentraeger(),
                                auchVirtuell ? hdiutilAbbilder() : QSet<QString>()};
    return Kartenwahl::waehle(*liste, diskutilInfo, auswahl);
}
