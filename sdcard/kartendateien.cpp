#include "platform/plattform.h"
#include "sdcard/sdcard.h"

#include <QDir>
#include <QFile>
#include <system_error>

namespace {

// Writes the bytes as the whole file, replacing what was there. The old file
// is removed and a new one made: truncating a file in place is what some FAT
// drivers get wrong (a size without clusters, a broken chain).
void schreibe(const QString& pfad, const QByteArray& inhalt) {
    QFile datei(pfad);
    if (datei.exists() && !datei.remove())
        throw TFFehler(QStringLiteral("%1 lässt sich nicht auf die Karte schreiben (%2).")
                           .arg(QFileInfo(pfad).fileName(), datei.errorString()));
    if (!datei.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        datei.write(inhalt) != inhalt.size() || !datei.flush())
        throw TFFehler(QStringLiteral("%1 lässt sich nicht auf die Karte schreiben (%2).")
                           .arg(QFileInfo(pfad).fileName(), datei.errorString()));
    datei.close();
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
    const QString pfad =
        QDir(startpartition(stand, disk, takt)).filePath(QStringLiteral("torvi-code.txt"));
    stand.pruefeAbbruch();
    schreibe(pfad, code.toLatin1() + '\n');
    syncKarte();
    const auto zurueck = lies(pfad);
    if (!zurueck || QString::fromLatin1(*zurueck).trimmed() != code)
        throw TFFehler(QStringLiteral("Der Beitrittscode steht nicht richtig auf der Karte."));
    stand.log(QStringLiteral("Beitrittscode auf die Karte geschrieben"));
}

void Kern::kartenWlan(Stand& stand, const QString& disk, const QString& name,
                      const QString& passwort, const Takt& takt) {
    const QString pfad =
        QDir(startpartition(stand, disk, takt)).filePath(QStringLiteral("network-config"));
    stand.pruefeAbbruch();
    const QByteArray text = wlanConfig(name, passwort).toUtf8();
    schreibe(pfad, text);
    syncKarte();
    if (lies(pfad) != text)
        throw TFFehler(QStringLiteral("Die WLAN-Daten stehen nicht richtig auf der Karte."));
    stand.log(QStringLiteral("WLAN „%1“ auf die Karte geschrieben").arg(ohneRand(name)));
}
