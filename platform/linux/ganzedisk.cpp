#include "platform/linux/ganzedisk.h"
#include "core/fehler.h"
#include "platform/linux/sysfs.h"

namespace Ersatz {

Ziel gesuchtesZiel(const QString& angabe) {
    const auto z = ziel(angabe);
    if (!z)
        throw TFFehler(QStringLiteral("Den Datenträger „%1“ gibt es nicht. Ist die Karte noch "
                                      "eingesteckt?")
                           .arg(angabe));
    return *z;
}

Datentraeger gesuchteDisk(const QString& angabe, bool abgleichen) {
    const auto d = erfasse(gesuchtesZiel(angabe).disk, abgleichen);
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

} // namespace Ersatz
