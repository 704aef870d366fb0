#include "platform/linux/datentraeger.h"
#include "platform/linux/abgleich.h"
#include "platform/linux/einhaengetabelle.h"
#include "platform/linux/griff.h"
#include "platform/linux/kennung.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/tabelle.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Ersatz {

namespace {

QString blockOrdner(const QString& name) {
    return sysfs() + QStringLiteral("/block/") + name;
}

dev_t geraetAus(const QString& text) {
    const QStringList teile = text.split(QLatin1Char(':'));
    return teile.size() == 2 ? makedev(teile[0].toUInt(), teile[1].toUInt()) : 0;
}

bool liegtAnUsb(const QString& pfad) {
    static const QRegularExpression bus(QStringLiteral("^usb[0-9]+$"));
    const QStringList teile = pfad.split(QLatin1Char('/'));
    return std::any_of(teile.begin(), teile.end(),
                       [](const QString& t) { return bus.match(t).hasMatch(); });
}

// Bus, kind and place from the device tree the kernel shows.
void bestimmeArt(Datentraeger& d) {
    const QString ordner = blockOrdner(d.name);
    const QString echt = QFileInfo(ordner).canonicalFilePath();
    const QString geraet = QFileInfo(ordner + QStringLiteral("/device")).canonicalFilePath();
    const bool usb = liegtAnUsb(echt);
    const bool entnehmbarLaut = lies(ordner + QStringLiteral("/removable")) == QLatin1String("1");
    d.baumPfad =
        (geraet.isEmpty() ? echt : geraet).mid(QFileInfo(sysfs()).canonicalFilePath().size());
    d.intern = !usb;

    if (istSchleife(d.name)) {
        d.bus = QStringLiteral("Disk Image");
        d.virtuell = true;
        d.intern = false;
        d.entnehmbar = true;
        d.abbild = lies(ordner + QStringLiteral("/loop/backing_file"));
    } else if (QFileInfo::exists(ordner + QStringLiteral("/dm")) ||
               QFileInfo::exists(ordner + QStringLiteral("/md"))) {
        d.bus = QFileInfo::exists(ordner + QStringLiteral("/dm")) ? QStringLiteral("Device Mapper")
                                                                  : QStringLiteral("RAID");
        d.virtuell = true;
        d.modell = lies(ordner + QStringLiteral("/dm/name"));
    } else if (d.name.startsWith(QLatin1String("mmcblk"))) {
        // A card in a slot is of type SD; soldered eMMC is MMC.
        const bool sd = lies(ordner + QStringLiteral("/device/type")) == QLatin1String("SD");
        d.bus = sd ? QStringLiteral("Secure Digital") : QStringLiteral("MMC");
        d.entnehmbar = sd;
        d.modell = lies(ordner + QStringLiteral("/device/name"));
        // The card's own node carries its bus address; the slot is the host above it.
        if (!geraet.isEmpty())
            d.baumPfad =
                QFileInfo(geraet).path().mid(QFileInfo(sysfs()).canonicalFilePath().size());
    } else {
        if (usb)
            d.bus = QStringLiteral("USB");
        else if (d.name.startsWith(QLatin1String("nvme")))
            d.bus = QStringLiteral("PCI-Express");
        else if (echt.contains(QLatin1String("/ata")))
            d.bus = QStringLiteral("SATA");
        else if (echt.contains(QLatin1String("/virtio")))
            d.bus = QStringLiteral("VirtIO");
        else
            d.bus = QStringLiteral("SCSI");
        d.entnehmbar = entnehmbarLaut;
        const QString modell = lies(ordner + QStringLiteral("/device/model"));
        if (!modell.isEmpty())
            d.modell = (lies(ordner + QStringLiteral("/device/vendor")) + QLatin1Char(' ') + modell)
                           .simplified();
    }
    d.registerName = (d.modell.isEmpty() ? d.bus : d.modell) + QStringLiteral(" Media");
}

// The physical disks or slices a device-mapper or RAID disk is built on.
QStringList speicherVon(const QString& name, int tiefe = 0) {
    QStringList liste;
    if (tiefe > 8) return liste;
    const QDir unten(blockOrdner(name) + QStringLiteral("/slaves"));
    for (const QString& teil : unten.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const auto z = zielVonKernName(teil);
        if (!z) continue;
        if (z->partition == 0 && QDir(blockOrdner(teil) + QStringLiteral("/slaves"))
                                         .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                         .size() > 0)
            liste << speicherVon(teil, tiefe + 1);
        else
            liste << kennung(z->disk, z->partition);
    }
    return liste;
}

// What udev found on a device, for when the medium is not readable to this
// process (a normal user): its database holds lines such as E:ID_FS_TYPE=vfat.
QHash<QString, QString> udevWerte(dev_t geraet) {
    QHash<QString, QString> werte;
    QFile f(QStringLiteral("/run/udev/data/b%1:%2").arg(major(geraet)).arg(minor(geraet)));
    if (!f.open(QIODevice::ReadOnly)) return werte;
    for (const QByteArray& zeile : f.readAll().split('\n')) {
        const qsizetype gleich = zeile.indexOf('=');
        if (zeile.startsWith("E:") && gleich > 2)
            werte.insert(QString::fromUtf8(zeile.mid(2, gleich - 2)),
                         QString::fromUtf8(zeile.mid(gleich + 1)));
    }
    return werte;
}

// udev writes unsafe bytes of a label as \xHH.
QString udevText(const QString& kodiert) {
    const QByteArray roh = kodiert.toUtf8();
    QByteArray klar;
    for (qsizetype i = 0; i < roh.size(); ++i) {
        bool ok = false;
        const int zeichen = roh.mid(i + 2, 2).toInt(&ok, 16);
        if (roh[i] == '\\' && i + 3 < roh.size() && roh[i + 1] == 'x' && ok) {
            klar.append(char(zeichen));
            i += 3;
        } else {
            klar.append(roh[i]);
        }
    }
    return QString::fromUtf8(klar);
}

Volume neuesVolume(const Datentraeger& d, int nummer) {
    Volume v;
    v.nummer = nummer;
    v.kennung = kennung(d.name, nummer);
    v.geraet = QStringLiteral("/dev/") + kernName(d.name, nummer);
    return v;
}

void leseVolumes(Datentraeger& d, bool abgleichen, int nurVolume) {
    Fd g = echtesSystem() ? oeffne(d.geraet, O_RDONLY | O_NONBLOCK) : Fd();
    Tabelle tabelle;
    if (g.offen() && d.bytes > 0) tabelle = leseTabelle(g.get());
    if (abgleichen && g.offen() && ::geteuid() == 0) gleicheAb(g.get(), d.name, tabelle);
    const QList<KernPartition> kern = kernPartitionen(d.name);

    if (tabelle.gelesen) {
        d.schema = tabelle.schema;
        for (const TabellenEintrag& e : tabelle.eintraege) {
            Volume v = neuesVolume(d, e.nummer);
            v.start = e.startSektor * 512;
            v.bytes = e.sektoren * 512;
            v.art = e.art;
            if (!e.erweitert && (nurVolume < 0 || nurVolume == e.nummer)) {
                const Dateisystem ds = erkenneDateisystem(g.get(), v.start, v.bytes);
                v.dateisystem = ds.typ;
                v.fassung = ds.fassung;
                v.name = ds.name;
            }
            d.volumes << v;
        }
        if (tabelle.eintraege.isEmpty()) {
            const Dateisystem ds = erkenneDateisystem(g.get(), 0, 0);
            if (!ds.typ.isEmpty()) {
                Volume v = neuesVolume(d, 0);
                v.bytes = d.bytes;
                v.dateisystem = ds.typ;
                v.fassung = ds.fassung;
                v.name = ds.name;
                d.schema = ds.typ;
                d.volumes << v;
            }
        }
    } else {
        for (const KernPartition& p : kern) {
            Volume v = neuesVolume(d, p.nummer);
            v.start = p.startSektor * 512;
            v.bytes = p.sektoren * 512;
            if (echtesSystem()) {
                const QHash<QString, QString> udev = udevWerte(p.geraet);
                v.dateisystem = udev.value(QStringLiteral("ID_FS_TYPE"));
                v.fassung = udev.value(QStringLiteral("ID_FS_VERSION"));
                v.name = udevText(udev.value(QStringLiteral("ID_FS_LABEL_ENC")));
                v.art = partitionsArt(udev.value(QStringLiteral("ID_PART_ENTRY_TYPE")));
            }
            d.volumes << v;
        }
    }

    const QList<Einhaengung> tabelleDerOrte =
        echtesSystem() ? einhaengungen() : QList<Einhaengung>();
    // A mounted disk whose medium this process may not read still has its mount point.
    const auto ganzEingehaengt = einhaengungVon(d.nummer, tabelleDerOrte);
    if (d.volumes.isEmpty() && ganzEingehaengt) {
        Volume v = neuesVolume(d, 0);
        v.bytes = d.bytes;
        v.dateisystem = ganzEingehaengt->typ;
        d.volumes << v;
    }
    for (Volume& v : d.volumes) {
        if (v.nummer == 0) {
            v.imKern = d.nummer;
        } else {
            for (const KernPartition& p : kern)
                if (p.nummer == v.nummer && p.startSektor * 512 == v.start) v.imKern = p.geraet;
        }
        if (v.imKern == 0) continue;
        if (const auto e = einhaengungVon(v.imKern, tabelleDerOrte)) v.ort = e->ort;
    }
}

} // namespace

bool istSchleife(const QString& name) {
    return name.startsWith(QLatin1String("loop")) &&
           QFileInfo::exists(blockOrdner(name) + QStringLiteral("/loop/backing_file"));
}

QStringList ganzeDatentraeger() {
    QStringList namen;
    const QDir ordner(sysfs() + QStringLiteral("/block"));
    for (const QString& name : ordner.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (name.startsWith(QLatin1String("ram")) || name.startsWith(QLatin1String("zram")))
            continue;
        if (name.startsWith(QLatin1String("loop")) && !istSchleife(name)) continue;
        if (liesZahl(ordner.filePath(name) + QStringLiteral("/size")) <= 0) continue;
        namen << name;
    }
    QCollator ordnung;
    ordnung.setNumericMode(true);
    std::sort(namen.begin(), namen.end(), ordnung);
    return namen;
}

std::optional<Datentraeger> erfasse(const QString& name, bool abgleichen, int nurVolume) {
    const QString ordner = blockOrdner(name);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFileInfo::exists(ordner))
        return std::nullopt;
    Datentraeger d;
    d.name = name;
    d.geraet = QStringLiteral("/dev/") + name;
    d.nummer = geraetAus(lies(ordner + QStringLiteral("/dev")));
    d.bytes = liesZahl(ordner + QStringLiteral("/size")) * 512;
    d.nurLesen = lies(ordner + QStringLiteral("/ro")) == QLatin1String("1");
    bestimmeArt(d);
    d.speicher = speicherVon(name);
    leseVolumes(d, abgleichen, nurVolume);
    return d;
}

} // namespace Ersatz
