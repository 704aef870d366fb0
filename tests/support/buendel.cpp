#include "tests/support/buendel.h"
#include "core/core.h"
#include "tests/support/testdaten.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace Buendel {

Schluessel neuesPaar(const QString& ordner) {
    Schluessel s{QDir(ordner).filePath(QStringLiteral("signierschluessel.pem")),
                 QDir(ordner).filePath(QStringLiteral("pruefschluessel.pem"))};
    const auto erzeugt =
        starte(QStringLiteral("openssl"), {"genpkey", "-algorithm", "ed25519", "-out", s.privat});
    const auto abgeleitet = starte(QStringLiteral("openssl"),
                                   {"pkey", "-in", s.privat, "-pubout", "-out", s.oeffentlich});
    if (!erzeugt.ok() || !abgeleitet.ok())
        qFatal("%s", qPrintable(erzeugt.meldung() + abgeleitet.meldung()));
    return s;
}

void kleinesBuendel(const QString& app, const QString& version, const QString& marke) {
    const QString plist =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<plist version=\"1.0\"><dict>\n"
                       "<key>CFBundleIdentifier</key><string>at.torvi.flash</string>\n"
                       "<key>CFBundleExecutable</key><string>start</string>\n"
                       "<key>CFBundleShortVersionString</key><string>%1</string>\n"
                       "</dict></plist>\n")
            .arg(version);
    Testdaten::schreibe(app + "/Contents/Info.plist", plist.toUtf8());
    const QString skript = marke.isEmpty()
                               ? QStringLiteral("#!/bin/sh\nexit 0\n")
                               : QStringLiteral("#!/bin/sh\necho \"$0\" > '%1'\n").arg(marke);
    Testdaten::schreibe(app + "/Contents/MacOS/start", skript.toUtf8(), 0755);
    Testdaten::schreibe(app + "/Contents/Resources/daten.bin", Testdaten::zufall(100000), 0644);
    QFile::link("../Resources/daten.bin", app + "/Contents/MacOS/daten");
}

Programmlauf signiere(const QString& app, const QString& privat) {
    return starte(QStringLiteral(TORVI_QUELLEN "/scripts/sign"), {app},
                  {{QStringLiteral("TORVIFLASH_SIGNIERSCHLUESSEL"), privat}});
}

Programmlauf packe(const QString& app, const QString& abbild) {
    // Uncompressed: ten times faster to make, and the update reads it the same.
    return starte(QStringLiteral("mksquashfs"),
                  {app, abbild, "-noappend", "-keep-as-directory", "-all-root", "-quiet", "-noI",
                   "-noD", "-noF", "-noX"});
}

QStringList schleifenVon(const QString& datei) {
    QStringList gefunden;
    const QString echt = QFileInfo(datei).canonicalFilePath();
    for (const QString& name : QDir(QStringLiteral("/sys/block")).entryList({"loop*"})) {
        const QString hinten = QString::fromUtf8(
            Testdaten::lies("/sys/block/" + name + "/loop/backing_file").trimmed());
        if (!hinten.isEmpty() && (hinten == echt || hinten == datei)) gefunden << name;
    }
    return gefunden;
}

QString eingehaengtIn(const QString& ort) {
    const QString echt = QFileInfo(ort).canonicalFilePath();
    for (const QByteArray& zeile :
         Testdaten::lies(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> teile = zeile.split(' ');
        if (teile.size() > 4 && !echt.isEmpty() && QString::fromUtf8(teile[4]) == echt) {
            const qsizetype trenner = teile.indexOf("-");
            return trenner > 0 && trenner + 2 < teile.size() ? QString::fromUtf8(teile[trenner + 2])
                                                             : QStringLiteral("?");
        }
    }
    return {};
}

QStringList einhaengungenUnter(const QString& ordner) {
    QStringList gefunden;
    for (const QByteArray& zeile :
         Testdaten::lies(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> teile = zeile.split(' ');
        if (teile.size() > 4 && QString::fromUtf8(teile[4]).startsWith(ordner))
            gefunden << QString::fromUtf8(teile[4]);
    }
    return gefunden;
}

QStringList schleifenUnter(const QString& ordner) {
    QStringList gefunden;
    for (const QString& name : QDir(QStringLiteral("/sys/block")).entryList({"loop*"})) {
        const QByteArray hinten =
            Testdaten::lies("/sys/block/" + name + "/loop/backing_file").trimmed();
        if (!hinten.isEmpty() && QString::fromUtf8(hinten).startsWith(ordner)) gefunden << name;
    }
    return gefunden;
}

QByteArray dateiHash(const QString& pfad) {
    QFile datei(pfad);
    if (!datei.open(QIODevice::ReadOnly)) return {};
    Sha256 hash;
    QByteArray stueck(1 << 20, Qt::Uninitialized);
    for (qint64 n; (n = datei.read(stueck.data(), stueck.size())) > 0;)
        hash.dazu(stueck.constData(), n);
    const Sha256::Wert wert = hash.ende();
    return Kern::hex(QByteArrayView(wert.data(), qsizetype(wert.size()))).toLatin1();
}

QByteArray fingerabdruck(const QString& ordner) {
    QStringList pfade;
    QDirIterator lauf(ordner, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (lauf.hasNext())
        pfade << lauf.next();
    pfade.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& pfad : pfade) {
        const QFileInfo info(pfad);
        hash.addData(pfad.mid(ordner.size()).toUtf8() + '\0' +
                     QByteArray::number(uint(info.permissions())) + '\0');
        if (info.isSymLink()) {
            char ziel[4096];
            const ssize_t n = ::readlink(QFile::encodeName(pfad).constData(), ziel, sizeof ziel);
            hash.addData(QByteArray("-> ") + QByteArray(ziel, int(qMax<ssize_t>(n, 0))));
        } else if (info.isFile()) {
            hash.addData(dateiHash(pfad));
        }
    }
    return hash.result().toHex();
}

QString haltendeWerkzeuge(const QString& app, const QString& ordner, const QString& haelt,
                          const QString& marke) {
    const QString echt = app + "/Contents/libexec/torviflash";
    QDir().mkpath(ordner);
    const QString halten = QStringLiteral("echo $$ > '%1'\nexec sleep 600\n").arg(marke);
    const QHash<QString, QString> vorher{
        {"hdiutil", QStringLiteral("'%1/hdiutil' \"$@\" || exit $?\n"
                                   "[ \"$1\" = attach ] || exit 0\n")
                        .arg(echt)},
        {"ditto", QStringLiteral("mkdir -p \"$2/Contents/MacOS\" &&\n"
                                 "cp \"$1/Contents/Info.plist\" \"$2/Contents/\" || exit 1\n")},
        {"codesign", QString()}};
    for (const QString name : {"hdiutil", "ditto", "codesign"}) {
        if (name == haelt)
            Testdaten::schreibe(ordner + "/" + name,
                                ("#!/bin/sh\n" + vorher.value(name) + halten).toUtf8(), 0755);
        else if (!QFile::link(echt + "/" + name, ordner + "/" + name))
            qFatal("Verweis auf %s fehlt", qPrintable(name));
    }
    return ordner;
}

qint64 markierterProzess(const QString& marke) {
    bool ok = false;
    const qint64 pid = Testdaten::lies(marke).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

bool lebt(qint64 pid) {
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace Buendel
