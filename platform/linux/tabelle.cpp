#include "platform/linux/tabelle.h"

#include <QHash>
#include <blkid/blkid.h>
#include <memory>

namespace Ersatz {

namespace {

using Sonde = std::unique_ptr<std::remove_pointer_t<blkid_probe>, void (*)(blkid_probe)>;

Sonde neueSonde(int fd, qint64 versatz, qint64 laenge) {
    Sonde s(blkid_new_probe(), blkid_free_probe);
    if (s && blkid_probe_set_device(s.get(), fd, versatz, laenge) < 0) s.reset();
    return s;
}

QString mbrArt(int typ) {
    static const QHash<int, QString> namen = {
        {0x01, QStringLiteral("DOS_FAT_12")},
        {0x04, QStringLiteral("DOS_FAT_16")},
        {0x05, QStringLiteral("DOS_Extended")},
        {0x06, QStringLiteral("DOS_FAT_16")},
        {0x07, QStringLiteral("Windows_NTFS")},
        {0x0b, QStringLiteral("DOS_FAT_32")},
        {0x0c, QStringLiteral("Windows_FAT_32")},
        {0x0e, QStringLiteral("Windows_FAT_16")},
        {0x0f, QStringLiteral("DOS_Extended")},
        {0x82, QStringLiteral("Linux_Swap")},
        {0x83, QStringLiteral("Linux")},
        {0x85, QStringLiteral("Linux_Extended")},
        {0x8e, QStringLiteral("Linux_LVM")},
        {0xee, QStringLiteral("GUID_partition_scheme")},
        {0xef, QStringLiteral("EFI")},
    };
    return namen.value(typ, QStringLiteral("0x%1").arg(typ, 2, 16, QLatin1Char('0')).toUpper());
}

QString gptArt(const QString& guid) {
    static const QHash<QString, QString> namen = {
        {QStringLiteral("c12a7328-f81f-11d2-ba4b-00a0c93ec93b"), QStringLiteral("EFI")},
        {QStringLiteral("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7"),
         QStringLiteral("Microsoft Basic Data")},
        {QStringLiteral("0fc63daf-8483-4772-8e79-3d69d8477de4"),
         QStringLiteral("Linux Filesystem")},
        {QStringLiteral("0657fd6d-a4ab-43c4-84e5-0933c84b4f4f"), QStringLiteral("Linux Swap")},
        {QStringLiteral("e6d6d379-f507-44c2-a23c-238f2a3df928"), QStringLiteral("Linux LVM")},
    };
    return namen.value(guid.toLower(), guid.toUpper());
}

QString wert(blkid_probe s, const char* schluessel) {
    const char* text = nullptr;
    if (blkid_probe_lookup_value(s, schluessel, &text, nullptr) != 0 || !text) return {};
    return QString::fromUtf8(text);
}

} // namespace

QString partitionsArt(const QString& typ) {
    if (typ.contains(QLatin1Char('-'))) return gptArt(typ);
    bool ok = false;
    const int zahl =
        typ.startsWith(QLatin1String("0x")) ? typ.mid(2).toInt(&ok, 16) : typ.toInt(&ok);
    return ok ? mbrArt(zahl) : typ;
}

Tabelle leseTabelle(int fd) {
    Tabelle tabelle;
    Sonde s = neueSonde(fd, 0, 0);
    if (!s) return tabelle;
    blkid_probe_enable_superblocks(s.get(), 0);
    blkid_probe_enable_partitions(s.get(), 1);
    const int r = blkid_do_safeprobe(s.get());
    if (r == -1) return tabelle; // unreadable
    tabelle.gelesen = true;
    if (r != 0) return tabelle; // no partition table, or an ambiguous one
    blkid_partlist liste = blkid_probe_get_partitions(s.get());
    if (!liste) return tabelle;
    if (blkid_parttable t = blkid_partlist_get_table(liste)) {
        const QString typ = QString::fromUtf8(blkid_parttable_get_type(t));
        tabelle.schema = typ == QLatin1String("dos")   ? QStringLiteral("FDisk_partition_scheme")
                         : typ == QLatin1String("gpt") ? QStringLiteral("GUID_partition_scheme")
                                                       : typ;
    }
    const int anzahl = blkid_partlist_numof_partitions(liste);
    for (int i = 0; i < anzahl; ++i) {
        blkid_partition p = blkid_partlist_get_partition(liste, i);
        if (!p) continue;
        TabellenEintrag e;
        e.nummer = blkid_partition_get_partno(p);
        e.startSektor = blkid_partition_get_start(p);
        e.sektoren = blkid_partition_get_size(p);
        e.erweitert = blkid_partition_is_extended(p) != 0;
        const char* guid = blkid_partition_get_type_string(p);
        e.art =
            guid && *guid ? gptArt(QString::fromUtf8(guid)) : mbrArt(blkid_partition_get_type(p));
        if (e.nummer > 0 && e.sektoren > 0) tabelle.eintraege << e;
    }
    return tabelle;
}

Dateisystem erkenneDateisystem(int fd, qint64 versatz, qint64 laenge) {
    Dateisystem ds;
    Sonde s = neueSonde(fd, versatz, laenge);
    if (!s) return ds;
    blkid_probe_enable_partitions(s.get(), 0);
    blkid_probe_enable_superblocks(s.get(), 1);
    blkid_probe_set_superblocks_flags(s.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE |
                                                   BLKID_SUBLKS_VERSION);
    if (blkid_do_safeprobe(s.get()) != 0) return ds;
    ds.typ = wert(s.get(), "TYPE");
    ds.fassung = wert(s.get(), "VERSION");
    ds.name = wert(s.get(), "LABEL");
    return ds;
}

} // namespace Ersatz
