#include "auftrag/auftrag.h"

#include "platform/plattform.h"

void Kern::auftragWach(Stand& stand, const Auftrag& auftrag, std::atomic_bool& hinweisGegeben) {
    // A write or a flash takes minutes; a sleeping computer would break it off.
    const Plattform::Wachhaltung wach(
        QStringLiteral("Torvi Flash richtet eine SD-Karte oder eine Lyra ein."));
    if (!wach.aktiv() && !hinweisGegeben.exchange(true))
        stand.log(
            QStringLiteral("Der Ruhezustand lässt sich hier nicht verhindern (%1). Bitte "
                           "den Rechner bis zum Ende des Auftrags wach halten.")
                .arg(wach.grund().isEmpty() ? QStringLiteral("kein Dienst dafür") : wach.grund()));
    Kern::auftrag(stand, auftrag);
}
