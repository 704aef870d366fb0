#include "platform/linux/diskaushaengen.h"
#include "core/fehler.h"
#include "platform/linux/abgleich.h"
#include "platform/linux/aushaengen.h"
#include "platform/linux/diskbefehle.h"
#include "platform/linux/ganzedisk.h"
#include "platform/linux/start.h"
#include "platform/linux/sysfs.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace Ersatz {

namespace {

// The device nodes of the disk's partitions as the kernel knows them, then the disk's own.
QStringList geraeteDerDisk(const Datentraeger& d) {
    QStringList pfade;
    const QDir ordner(sysfs() + QStringLiteral("/block/") + d.name);
    for (const QString& name : ordner.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo::exists(ordner.filePath(name) + QStringLiteral("/partition")))
            pfade << QStringLiteral("/dev/") + name;
    pfade << d.geraet;
    return pfade;
}

// Why the disk is still in use; nothing when every device of it is free.
std::optional<QString> belegteDisk(const Datentraeger& d) {
    for (const QString& pfad : geraeteDerDisk(d))
        if (auto grund = belegt(pfad)) return grund;
    return std::nullopt;
}

} // namespace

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
    if (::geteuid() != 0) return;

    // A file-system process lets go of the card a moment after its unmount; one
    // whose file is still open after a forced unmount keeps the card until the
    // file is closed. Only a card nobody holds is handed on: pages written late
    // would otherwise land on the next image.
    const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(erzwingen ? 15 : 5);
    for (;;) {
        const auto grund = belegteDisk(d);
        if (!grund) return;
        if (std::chrono::steady_clock::now() >= frist) throw TFFehler(*grund);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int unmountDisk(const QString& angabe, bool erzwingen) {
    nurEchtesSystem();
    // Mount points come from the mount table: no volume needs probing.
    const Datentraeger d = gesuchteDisk(angabe, false, 0);
    haengeAlleAus(d, erzwingen);
    ausgabe(QStringLiteral("Alle Volumes auf %1 sind ausgehängt.").arg(d.name));
    return 0;
}

} // namespace Ersatz
