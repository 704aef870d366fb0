#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

// A box image as the update server has it: an MBR, a FAT boot partition
// labelled "boot" (holding cmdline.txt unless told otherwise) and a Linux
// partition, with random data in places so that every section differs.
struct Boximage {
    QString roh;        // the raw image file
    QString gepackt;    // compressed copy (.img.xz or .img.gz)
    qint64 groesse = 0; // raw size
    QString sha256;     // of the raw image
    QString shaGepackt; // of the compressed file
    qint64 groesseGepackt = 0;
    QString fehler; // why it could not be made; empty on success
};

struct Bauplan {
    qint64 mib = 40; // raw size in MiB (boot partition: 16 MiB from 1 MiB on)
    qint64 rest = 0; // extra bytes after the last MiB (sizes not a multiple of 512)
    bool cmdline = true;
    QString endung = QStringLiteral(".img.xz");
    QList<qint64> datenAbMib; // MiB offsets that get 1 MiB of random data each
    QList<QPair<QString, QByteArray>> startDateien{}; // more files on the boot partition
};

// Makes the image inside `ordner`.
Boximage baueBoximage(const QString& ordner, const Bauplan& plan);
