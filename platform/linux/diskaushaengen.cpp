#include "platform/linux/diskaushaengen.h"
#include "core/fehler.h"
#include "platform/linux/abgleich.h"
#include "platform/linux/aushaengen.h"
#include "platform/linux/diskbefehle.h"
#include "platform/linux/ganzedisk.h"
#include "platform/linux/start.h"

#include <QSet>

namespace Ersatz {

void haengeAlleAus(const Datentraeger& d, bool erzwingen) {
    QSet<dev_t> geraete{d.nummer};
    for (const KernPartition& p : kernPartitionen(d.name))
        geraete.insert(p.geraet);
    QList<Einhaengung> orte;
    for (const Einhaengung& e : einhaengungen())
        if (geraete.contains(e.geraet)) orte.prepend(e);
    QStringList fehler;
    for (const Einhaengung& e : orte) {
        try {
            haengeAus(e, erzwingen);
        } catch (const TFFehler& f) {
            fehler << f.text;
        }
    }
    if (!fehler.isEmpty()) throw TFFehler(fehler.join(QLatin1Char(' ')));
}

int unmountDisk(const QString& angabe, bool erzwingen) {
    nurEchtesSystem();
    const Datentraeger d = gesuchteDisk(angabe, false);
    haengeAlleAus(d, erzwingen);
    ausgabe(QStringLiteral("Alle Volumes auf %1 sind ausgehängt.").arg(d.name));
    return 0;
}

} // namespace Ersatz
