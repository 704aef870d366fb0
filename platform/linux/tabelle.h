#pragma once

#include <QList>
#include <QString>

// What is on a medium, read with libblkid straight from the open whole disk,
// so it works before the kernel knows any partition.
namespace Ersatz {

struct TabellenEintrag {
    int nummer = 0;
    qint64 startSektor = 0; // 512-byte sectors, as the kernel counts
    qint64 sektoren = 0;
    bool erweitert = false; // an MBR extended partition (a container)
    QString art;            // the type as macOS names it: Windows_FAT_32, Linux …
};

struct Tabelle {
    bool gelesen = false; // false when the medium could not be read at all
    QString schema;       // FDisk_partition_scheme, GUID_partition_scheme, or empty
    QList<TabellenEintrag> eintraege;
};

struct Dateisystem {
    QString typ;     // vfat, ext4 …; empty when none was found
    QString fassung; // FAT32 …
    QString name;    // the volume label
};

Tabelle leseTabelle(int fd);
// The partition type's name from an MBR type ("0xc", "12") or a GPT type GUID.
QString partitionsArt(const QString& typ);
Dateisystem erkenneDateisystem(int fd, qint64 versatz, qint64 laenge);

} // namespace Ersatz
