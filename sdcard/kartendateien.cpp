#include "platform/plattform.h"
#include "sdcard/sdcard.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

TFFehler nichtGeschrieben(const QString& name, const QString& grund) {
    return TFFehler(
        QStringLiteral("%1 lässt sich nicht auf die Karte schreiben (%2).").arg(name, grund));
}

// Writes the bytes as the whole file `name` in `ordner`, which a power cut
// leaves either as it was or whole: the bytes go to a file of their own,
// reach the card's medium, and only then take the name, and the folder that
// now names them reaches the medium too. Nothing is truncated in place, which
// some FAT drivers get wrong (a size without clusters, a broken chain).
void schreibe(const QString& ordner, const QString& name, const QByteArray& inhalt) {
    const QDir dir(ordner);
    // Where a boot file is made before it takes its name; there only while
    // a file is being written.
    QFile datei(dir.filePath(QStringLiteral(".torvi-neu")));
    // What a cut during an earlier job left.
    if (datei.exists() && !datei.remove()) throw nichtGeschrieben(name, datei.errorString());
    if (!datei.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        datei.write(inhalt) != inhalt.size() || !datei.flush())
        throw nichtGeschrieben(name, datei.errorString());
    if (!Plattform::dateiFlush(datei.handle()))
        throw nichtGeschrieben(name, Plattform::fehlertext(errno));
    datei.close();
    if (::rename(QFile::encodeName(datei.fileName()).constData(),
                 QFile::encodeName(dir.filePath(name)).constData()) != 0 ||
        !Plattform::ordnerFlush(ordner))
        throw nichtGeschrieben(name, Plattform::fehlertext(errno));
}

std::optional<QByteArray> lies(const QString& pfad) {
    QFile datei(pfad);
    if (!datei.open(QIODevice::ReadOnly)) return std::nullopt;
    return datei.readAll();
}

void syncKarte() {
    try {
        Kern::prozess(Plattform::sync(), {}, 60);
    } catch (...) {
    }
}

} // namespace

void Kern::kartenCode(Stand& stand, const QString& disk, const QString& code, const Takt& takt) {
    const QString ordner = startpartition(stand, disk, takt);
    const QString name = QStringLiteral("torvi-code.txt");
    stand.pruefeAbbruch();
    schreibe(ordner, name, code.toLatin1() + '\n');
    const QString pfad = QDir(ordner).filePath(name);
    syncKarte();
    const auto zurueck = lies(pfad);
    if (!zurueck || QString::fromLatin1(*zurueck).trimmed() != code)
        throw TFFehler(QStringLiteral("Der Beitrittscode steht nicht richtig auf der Karte."));
    stand.log(QStringLiteral("Beitrittscode auf die Karte geschrieben"));
}

void Kern::kartenWlan(Stand& stand, const QString& disk, const QString& name,
                      const QString& passwort, const Takt& takt) {
    const QString ordner = startpartition(stand, disk, takt);
    const QString datei = QStringLiteral("network-config");
    stand.pruefeAbbruch();
    const QByteArray text = wlanConfig(name, passwort).toUtf8();
    schreibe(ordner, datei, text);
    const QString pfad = QDir(ordner).filePath(datei);
    syncKarte();
    if (lies(pfad) != text)
        throw TFFehler(QStringLiteral("Die WLAN-Daten stehen nicht richtig auf der Karte."));
    stand.log(QStringLiteral("WLAN „%1“ auf die Karte geschrieben").arg(ohneRand(name)));
}
