#include "platform/linux/beschreibung.h"
#include "platform/linux/diskbefehle.h"
#include "platform/linux/plistausgabe.h"

namespace Ersatz {

int liste() {
    QVariantList alle, ganze, mitPartitionen, volumes;
    for (const QString& name : ganzeDatentraeger()) {
        const auto d = erfasse(name, true);
        if (!d) continue;
        ganze << d->name;
        alle << d->name;
        mitPartitionen << listenEintrag(*d);
        for (const Volume& v : d->volumes) {
            if (v.nummer > 0) alle << v.kennung;
            if (!v.name.isEmpty()) volumes << v.name;
        }
    }
    druckePlist({{QStringLiteral("AllDisks"), alle},
                 {QStringLiteral("AllDisksAndPartitions"), mitPartitionen},
                 {QStringLiteral("VolumesFromDisks"), volumes},
                 {QStringLiteral("WholeDisks"), ganze}});
    return 0;
}

} // namespace Ersatz
