#include "core/fehler.h"
#include "platform/linux/diskbefehle.h"
#include "platform/linux/einhaengen.h"
#include "platform/linux/ganzedisk.h"
#include "platform/linux/start.h"

namespace Ersatz {

int mountDisk(const QString& angabe) {
    nurEchtesSystem();
    const Ziel z = gesuchtesZiel(angabe);
    // Reading the disk first brings the kernel's partitions in line with a new image.
    const Datentraeger d = gesuchteDisk(z.disk, true);
    QStringList fehler;
    int einhaengbare = 0;
    for (const Volume& v : d.volumes) {
        if ((z.partition != 0 && v.nummer != z.partition) || !einhaengbar(v)) continue;
        ++einhaengbare;
        if (!v.ort.isEmpty()) continue; // already mounted: nothing to do
        if (v.imKern == 0) {
            fehler
                << QStringLiteral("Das System kennt die Partition „%1“ noch nicht.").arg(v.kennung);
            continue;
        }
        try {
            ausgabe(QStringLiteral("%1 eingehängt in %2").arg(v.kennung, haengeEin(v, d.nurLesen)));
        } catch (const TFFehler& f) {
            fehler << f.text;
        }
    }
    if (einhaengbare == 0)
        throw TFFehler(QStringLiteral("Auf „%1“ ist kein Volume, das sich einhängen lässt.")
                           .arg(kennung(z.disk, z.partition)));
    if (!fehler.isEmpty()) throw TFFehler(fehler.join(QLatin1Char(' ')));
    return 0;
}

} // namespace Ersatz
