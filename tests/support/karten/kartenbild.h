#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// One partition of a test image with an MBR. FAT and ext4 partitions get a
// file system with the label `name`; raw ones stay as they are.
struct Partition {
    enum class Art { Fat, Ext4, Roh };
    Art art = Art::Roh;
    qint64 abMib = 1; // start
    qint64 mib = 0;   // size; 0: up to the end of the image
    QString name{};
    QList<QPair<QString, QByteArray>> dateien{}; // copied onto a FAT partition
};

// The boot partition of a box: FAT "boot" from 1 MiB to 17 MiB, holding
// cmdline.txt unless told otherwise.
Partition startPartition(bool mitCmdline = true);

// A card as a box uses it: the boot partition and ext4 "rootfs" over the rest.
QList<Partition> boxKarte();

// Makes `datei` of `bytes`, every byte `fuellung` (zeros without), then
// writes an MBR with `teile` and their file systems. Returns why it failed,
// empty on success.
QString baueKartenbild(const QString& datei, qint64 bytes, const QList<Partition>& teile = {},
                       std::optional<char> fuellung = std::nullopt);

// A file on the FAT partition `abMib` into the image, read by mtools; empty
// when it is not there.
QByteArray fatDatei(const QString& abbild, const QString& name, qint64 abMib = 1);

// Raw image data: runs of data and zeros, so that a read-back sees both. The
// data pages are numbered pieces of a small random pool: every page differs,
// yet xz packs them quickly.
QByteArray bilddaten(qint64 bytes, quint32 saat = 7);

// Compresses `datei` with "xz" or "gzip" into a file next to it (keeping it)
// and returns that file's path; empty when it fails. `inBloecken`: xz cuts
// the stream into blocks that a decoder may work on in parallel, as large
// images come.
QString packe(const QString& datei, const QString& art, bool inBloecken = false);

// SHA-256 of a file by the sha256sum tool, lower-case hex: the fixture must
// not share the code under test.
QString sha256Von(const QString& datei);
