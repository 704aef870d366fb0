#include "tests/support/karten/boximage.h"

#include "tests/support/karten/werkzeuglauf.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace {

bool schreibeZufall(const QString& datei, qint64 versatz, qint64 menge) {
    QFile f(datei);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(versatz)) return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 geschrieben = 0; geschrieben < menge; geschrieben += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()),
                                              block.size() / 4);
        if (f.write(block.constData(), qMin<qint64>(block.size(), menge - geschrieben)) < 0)
            return false;
    }
    return true;
}

} // namespace

QString sha256Von(const QString& datei) {
    // The tool, not our own hashing: the fixture must not share the code under test.
    const Werkzeuglauf lauf = rufe(QStringLiteral("sha256sum"), {datei});
    return lauf.ok ? QString::fromLatin1(lauf.aus.left(64)) : QString();
}

Boximage baueBoximage(const QString& ordner, const Bauplan& plan) {
    Boximage bild;
    bild.roh = QDir(ordner).filePath(QStringLiteral("box.img"));
    bild.groesse = plan.mib * 1048576 + plan.rest;
    QFile::remove(bild.roh);
    {
        QFile f(bild.roh);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(bild.groesse)) {
            bild.fehler = QStringLiteral("Image nicht anlegbar");
            return bild;
        }
    }
    auto schritt = [&](const QString& programm, const QStringList& argumente,
                       const QByteArray& eingabe = {}) {
        if (!bild.fehler.isEmpty()) return;
        const Werkzeuglauf lauf = rufe(programm, argumente, eingabe);
        if (!lauf.ok) bild.fehler = lauf.meldung;
    };
    schritt(QStringLiteral("sfdisk"), {QStringLiteral("-q"), bild.roh},
            QByteArray("label: dos\n2048,32768,c\n34816,,83\n"));
    schritt(QStringLiteral("mkfs.vfat"),
            {QStringLiteral("-F"), QStringLiteral("16"), QStringLiteral("-n"),
             QStringLiteral("boot"), QStringLiteral("--offset"), QStringLiteral("2048"), bild.roh,
             QStringLiteral("16384")});
    if (plan.cmdline) {
        const QString cmdline = QDir(ordner).filePath(QStringLiteral("cmdline.txt"));
        QFile c(cmdline);
        if (c.open(QIODevice::WriteOnly)) c.write("console=serial0 root=/dev/mmcblk0p2\n");
        c.close();
        schritt(QStringLiteral("mcopy"), {QStringLiteral("-i"), bild.roh + QStringLiteral("@@1M"),
                                          cmdline, QStringLiteral("::cmdline.txt")});
    }
    for (qint64 mib : plan.datenAbMib)
        if (bild.fehler.isEmpty() && !schreibeZufall(bild.roh, mib * 1048576, 1048576))
            bild.fehler = QStringLiteral("Zufallsdaten nicht schreibbar");
    if (plan.rest > 0 && bild.fehler.isEmpty())
        schreibeZufall(bild.roh, plan.mib * 1048576, plan.rest);
    if (!bild.fehler.isEmpty()) return bild;

    bild.sha256 = sha256Von(bild.roh);
    bild.gepackt = bild.roh + plan.endung.mid(4); // ".img.xz" → box.img.xz
    QFile::remove(bild.gepackt);
    const bool xz = plan.endung.endsWith(QStringLiteral(".xz"));
    const Werkzeuglauf packen = rufe(xz ? QStringLiteral("xz") : QStringLiteral("gzip"),
                                     xz ? QStringList{"-k", "-1", "-T0", "-f", bild.roh}
                                        : QStringList{"-k", "-1", "-f", bild.roh});
    if (!packen.ok) {
        bild.fehler = packen.meldung;
        return bild;
    }
    bild.shaGepackt = sha256Von(bild.gepackt);
    bild.groesseGepackt = QFileInfo(bild.gepackt).size();
    return bild;
}
