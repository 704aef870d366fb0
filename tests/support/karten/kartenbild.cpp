#include "tests/support/karten/kartenbild.h"

#include "tests/support/programmlauf.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstring>

namespace {

constexpr qint64 MIB = 1 << 20;

QString sfdiskSkript(const QList<Partition>& teile) {
    QString skript = QStringLiteral("label: dos\n");
    for (const Partition& t : teile) {
        skript += QStringLiteral("start=%1, ").arg(t.abMib * 2048);
        if (t.mib > 0) skript += QStringLiteral("size=%1, ").arg(t.mib * 2048);
        skript +=
            t.art == Partition::Art::Fat ? QStringLiteral("type=c\n") : QStringLiteral("type=83\n");
    }
    return skript;
}

// The file system of one partition of `kib` KiB, and its files.
QString formatiere(const QString& datei, const Partition& t, qint64 kib) {
    QList<QStringList> schritte;
    const QStringList name = t.name.isEmpty() ? QStringList{} : QStringList{"-n", t.name};
    if (t.art == Partition::Art::Fat) {
        // Told, not guessed: mkfs.vfat would go by the size of the whole image.
        const QString fat = kib >= 16 * 1024 ? QStringLiteral("16") : QStringLiteral("12");
        schritte << QStringList{"mkfs.vfat", "-F", fat} + name +
                        QStringList{"--offset", QString::number(t.abMib * 2048), datei,
                                    QString::number(kib)};
    } else if (t.art == Partition::Art::Ext4) {
        schritte << QStringList{"mkfs.ext4", "-q", "-F"} +
                        (t.name.isEmpty() ? QStringList{} : QStringList{"-L", t.name}) +
                        QStringList{"-E", QStringLiteral("offset=%1").arg(t.abMib * MIB), datei,
                                    QStringLiteral("%1k").arg(kib)};
    }
    QTemporaryDir quellen;
    for (const auto& [ziel, inhalt] : t.dateien) {
        QFile quelle(quellen.filePath(ziel));
        if (!quelle.open(QIODevice::WriteOnly) || quelle.write(inhalt) != inhalt.size())
            return QStringLiteral("%1 nicht anlegbar").arg(quelle.fileName());
        schritte << QStringList{"mcopy", "-i", QStringLiteral("%1@@%2M").arg(datei).arg(t.abMib),
                                quelle.fileName(), QStringLiteral("::") + ziel};
    }
    for (const QStringList& schritt : schritte) {
        const Programmlauf lauf = starte(schritt.first(), schritt.mid(1));
        if (!lauf.ok()) return lauf.meldung();
    }
    return {};
}

} // namespace

Partition startPartition(bool mitCmdline) {
    Partition boot{Partition::Art::Fat, 1, 16, QStringLiteral("boot"), {}};
    if (mitCmdline)
        boot.dateien.append(
            {QStringLiteral("cmdline.txt"), QByteArray("console=serial0 root=/dev/mmcblk0p2\n")});
    return boot;
}

QList<Partition> boxKarte() {
    return {startPartition(), {Partition::Art::Ext4, 17, 0, QStringLiteral("rootfs"), {}}};
}

QString baueKartenbild(const QString& datei, qint64 bytes, const QList<Partition>& teile,
                       std::optional<char> fuellung) {
    {
        QFile f(datei);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(bytes))
            return QStringLiteral("Abbild %1 nicht anlegbar").arg(datei);
        const QByteArray stueck(fuellung ? MIB : 0, fuellung.value_or(0));
        for (qint64 von = 0; fuellung && von < bytes; von += MIB)
            if (f.write(stueck.constData(), qMin(MIB, bytes - von)) < 0)
                return QStringLiteral("Abbild %1 nicht füllbar").arg(datei);
    }
    if (teile.isEmpty()) return {};
    const Programmlauf tabelle = starte(QStringLiteral("sfdisk"), {QStringLiteral("-q"), datei}, {},
                                        sfdiskSkript(teile).toUtf8());
    if (!tabelle.ok()) return tabelle.meldung();
    for (const Partition& t : teile) {
        const qint64 kib = (t.mib > 0 ? t.mib * MIB : bytes - t.abMib * MIB) / 1024;
        if (const QString fehler = formatiere(datei, t, kib); !fehler.isEmpty()) return fehler;
    }
    return {};
}

QByteArray fatDatei(const QString& abbild, const QString& name, qint64 abMib) {
    // fusefat leaves a flag in the FAT that only mtools complains about.
    const Programmlauf lauf =
        starte(QStringLiteral("mtype"),
               {QStringLiteral("-i"), QStringLiteral("%1@@%2M").arg(abbild).arg(abMib),
                QStringLiteral("::") + name},
               {{QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1")}});
    return lauf.ok() ? lauf.aus : QByteArray();
}

QByteArray bilddaten(qint64 bytes, quint32 saat) {
    QByteArray daten(bytes, '\0');
    QRandomGenerator zufall(saat);
    QByteArray vorrat(256 * 1024, '\0');
    zufall.fillRange(reinterpret_cast<quint32*>(vorrat.data()), vorrat.size() / 4);
    const qint64 stueck = 3 * MIB; // 3 MiB data, 3 MiB zeros, ...
    for (qint64 von = 0; von < bytes; von += 2 * stueck) {
        for (qint64 seite = von; seite < std::min(von + stueck, bytes); seite += 4096) {
            const qint64 n = std::min<qint64>(4096, bytes - seite);
            const qint64 aus = zufall.bounded(qint64(vorrat.size() - 4096));
            std::memcpy(daten.data() + seite, vorrat.constData() + aus, size_t(n));
            const quint32 nummer = quint32(seite / 4096) | 0x80000000u;
            std::memcpy(daten.data() + seite, &nummer, size_t(std::min<qint64>(n, 4)));
        }
    }
    return daten;
}

QString packe(const QString& datei, const QString& art, bool inBloecken) {
    const bool xz = art == QStringLiteral("xz");
    QStringList argumente{QStringLiteral("-k"), QStringLiteral("-f"), QStringLiteral("-1")};
    if (xz && inBloecken) argumente << QStringLiteral("-T0");
    const Programmlauf lauf =
        starte(xz ? QStringLiteral("xz") : QStringLiteral("gzip"), argumente << datei, {}, {}, 600);
    return lauf.ok() ? datei + (xz ? QStringLiteral(".xz") : QStringLiteral(".gz")) : QString();
}

QString sha256Von(const QString& datei) {
    const Programmlauf lauf = starte(QStringLiteral("sha256sum"), {datei});
    return lauf.ok() ? QString::fromLatin1(lauf.aus.left(64)) : QString();
}
