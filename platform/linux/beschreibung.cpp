#include "platform/linux/beschreibung.h"

namespace Ersatz {

namespace {

// What the disk and each of its volumes share.
QVariantMap gemeinsam(const Datentraeger& d) {
    return {
        {QStringLiteral("ParentWholeDisk"), d.name},
        {QStringLiteral("Internal"), d.intern},
        {QStringLiteral("RemovableMedia"), d.entnehmbar},
        {QStringLiteral("Removable"), d.entnehmbar},
        {QStringLiteral("Ejectable"), d.entnehmbar || !d.intern},
        {QStringLiteral("VirtualOrPhysical"),
         d.virtuell ? QStringLiteral("Virtual") : QStringLiteral("Physical")},
        {QStringLiteral("BusProtocol"), d.bus},
        {QStringLiteral("MediaName"), d.modell},
        {QStringLiteral("IORegistryEntryName"), d.registerName},
        {QStringLiteral("DeviceTreePath"), d.baumPfad},
        {QStringLiteral("WritableMedia"), !d.nurLesen},
        {QStringLiteral("DeviceBlockSize"), qint64(512)},
    };
}

QString dateisystemTyp(const Volume& v) {
    return v.dateisystem == QLatin1String("vfat") ? QStringLiteral("msdos") : v.dateisystem;
}

QString dateisystemName(const Volume& v) {
    if (v.dateisystem == QLatin1String("vfat"))
        return QStringLiteral("MS-DOS ") +
               (v.fassung.isEmpty() ? QStringLiteral("FAT") : v.fassung);
    if (v.dateisystem == QLatin1String("exfat")) return QStringLiteral("ExFAT");
    return v.dateisystem;
}

void setzeDateisystem(QVariantMap& m, const Volume& v) {
    if (!v.dateisystem.isEmpty()) {
        m.insert(QStringLiteral("FilesystemType"), dateisystemTyp(v));
        m.insert(QStringLiteral("FilesystemName"), dateisystemName(v));
    }
    m.insert(QStringLiteral("VolumeName"), v.name);
    m.insert(QStringLiteral("MountPoint"), v.ort);
}

} // namespace

QVariantMap ganzeInfo(const Datentraeger& d) {
    QVariantMap m = gemeinsam(d);
    m.insert(QStringLiteral("DeviceIdentifier"), d.name);
    m.insert(QStringLiteral("DeviceNode"), d.geraet);
    m.insert(QStringLiteral("WholeDisk"), true);
    m.insert(QStringLiteral("TotalSize"), d.bytes);
    m.insert(QStringLiteral("Size"), d.bytes);
    m.insert(QStringLiteral("Content"), d.schema);
    m.insert(QStringLiteral("MountPoint"), QString());
    for (const Volume& v : d.volumes)
        if (v.nummer == 0) setzeDateisystem(m, v);
    if (!d.abbild.isEmpty()) m.insert(QStringLiteral("DiskImagePath"), d.abbild);
    if (!d.speicher.isEmpty()) {
        QVariantList speicher;
        for (const QString& s : d.speicher)
            speicher << QVariantMap{{QStringLiteral("APFSPhysicalStore"), s}};
        m.insert(QStringLiteral("APFSPhysicalStores"), speicher);
    }
    return m;
}

QVariantMap volumeInfo(const Datentraeger& d, const Volume& v) {
    if (v.nummer == 0) return ganzeInfo(d);
    QVariantMap m = gemeinsam(d);
    m.insert(QStringLiteral("DeviceIdentifier"), v.kennung);
    m.insert(QStringLiteral("DeviceNode"), v.geraet);
    m.insert(QStringLiteral("WholeDisk"), false);
    m.insert(QStringLiteral("PartitionMapPartitionOffset"), v.start);
    m.insert(QStringLiteral("TotalSize"), v.bytes);
    m.insert(QStringLiteral("Size"), v.bytes);
    m.insert(QStringLiteral("Content"), v.art);
    setzeDateisystem(m, v);
    return m;
}

QVariantMap listenEintrag(const Datentraeger& d) {
    QVariantMap m{{QStringLiteral("DeviceIdentifier"), d.name},
                  {QStringLiteral("Size"), d.bytes},
                  {QStringLiteral("Content"), d.schema}};
    QVariantList partitionen;
    for (const Volume& v : d.volumes) {
        QVariantMap p;
        if (v.nummer == 0) {
            p = m; // a file system on the whole disk is listed on the disk itself
        } else {
            p = {{QStringLiteral("DeviceIdentifier"), v.kennung},
                 {QStringLiteral("Size"), v.bytes},
                 {QStringLiteral("Content"), v.art}};
        }
        if (!v.name.isEmpty()) p.insert(QStringLiteral("VolumeName"), v.name);
        if (!v.ort.isEmpty()) p.insert(QStringLiteral("MountPoint"), v.ort);
        if (v.nummer == 0)
            m = p;
        else
            partitionen << p;
    }
    m.insert(QStringLiteral("Partitions"), partitionen);
    return m;
}

} // namespace Ersatz
