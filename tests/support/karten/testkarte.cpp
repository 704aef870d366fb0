#include "tests/support/karten/testkarte.h"

#include "tests/support/karten/werkzeuglauf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

QStringList anschluss(bool nurLesen) {
    return nurLesen ? QStringList{QStringLiteral("-r")} : QStringList{};
}

} // namespace

QString kartenFehlen() {
    if (::geteuid() != 0) return QStringLiteral("Kartentests brauchen Root-Rechte (Loop-Geräte).");
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
        return QStringLiteral("Dieses System hat keine Loop-Geräte.");
    return {};
}

Testkarte::Testkarte(const QString& ordner, qint64 bytes, bool nurLesen)
    : datei_(QDir(ordner).filePath(QStringLiteral("karte.img"))) {
    QFile f(datei_);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(bytes)) {
        fehler_ = QStringLiteral("Kartenabbild nicht anlegbar");
        return;
    }
    f.close();
    const Werkzeuglauf lauf = rufe(
        QStringLiteral("losetup"),
        anschluss(nurLesen) + QStringList{QStringLiteral("-f"), QStringLiteral("--show"), datei_});
    if (!lauf.ok) {
        fehler_ = lauf.meldung;
        return;
    }
    geraet_ = QString::fromLocal8Bit(lauf.aus).trimmed();
}

Testkarte::~Testkarte() {
    if (angeschlossen()) abziehen();
}

bool Testkarte::angeschlossen() const {
    if (geraet_.isEmpty()) return false;
    QFile rueck(QStringLiteral("/sys/block/%1/loop/backing_file").arg(disk()));
    if (!rueck.open(QIODevice::ReadOnly)) return false;
    return QFileInfo(QString::fromLocal8Bit(rueck.readAll()).trimmed()).canonicalFilePath() ==
           QFileInfo(datei_).canonicalFilePath();
}

bool Testkarte::abziehen() {
    // Mounts the job left behind would keep the device busy.
    rufe(QStringLiteral(TORVI_STANDINS "/diskutil"),
         {QStringLiteral("unmountDisk"), QStringLiteral("force"), geraet_});
    return rufe(QStringLiteral("losetup"), {QStringLiteral("-d"), geraet_}).ok;
}

bool Testkarte::neuEinstecken(bool nurLesen) {
    if (angeschlossen() && !abziehen()) return false;
    return rufe(QStringLiteral("losetup"), anschluss(nurLesen) + QStringList{geraet_, datei_}).ok;
}

bool Testkarte::tauschen(qint64 bytes) {
    if (angeschlossen() && !abziehen()) return false;
    datei_ = QFileInfo(datei_).dir().filePath(QStringLiteral("andere-karte.img"));
    QFile f(datei_);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(bytes)) return false;
    f.close();
    return rufe(QStringLiteral("losetup"), {geraet_, datei_}).ok;
}

QByteArray Testkarte::lies(qint64 von, qint64 menge) const {
    QFile f(datei_);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(von)) return {};
    return f.read(menge);
}

bool Testkarte::schreibe(qint64 von, const QByteArray& daten) const {
    QFile f(datei_);
    return f.open(QIODevice::ReadWrite) && f.seek(von) && f.write(daten) == daten.size();
}
