#include "platform/plattform.h"
#include "sdcard/sdcard.h"

#include <QFileInfo>

QString Kern::startpartition(const Stand& stand, const QString& disk, const Takt& takt) {
    const QString diskutil = Plattform::systemwerkzeug(QStringLiteral("diskutil"));
    for (int versuch = 1; versuch <= takt.partitionsVersuche; ++versuch) {
        stand.pruefeAbbruch();
        // Asking to mount every fourth look gives a slow reader time without nagging it.
        if (versuch % 4 == 1) {
            try {
                prozess(diskutil, {QStringLiteral("mountDisk"), QStringLiteral("/dev/") + disk},
                        60);
            } catch (...) {
            }
        }
        const auto info = plist(diskutil, {QStringLiteral("info"), QStringLiteral("-plist"),
                                           disk + QStringLiteral("s1")});
        const auto punkt =
            info ? feld<QString>(QVariant(*info), QStringLiteral("MountPoint")) : std::nullopt;
        // Only the boot partition of a box image holds cmdline.txt.
        if (punkt && !punkt->isEmpty() &&
            QFileInfo::exists(*punkt + QStringLiteral("/cmdline.txt")))
            return *punkt;
        if (!stand.ruhe(takt.partitionsPause)) stand.pruefeAbbruch();
    }
    throw TFFehler(QStringLiteral("Die Startpartition der Karte wird nicht eingehängt."));
}
