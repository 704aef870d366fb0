#include "tests/support/testdaten.h"

#include "core/fehler.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <sys/stat.h>

namespace Testdaten {

QByteArray zufall(qint64 laenge, quint32 saat) {
    QByteArray daten(laenge, Qt::Uninitialized);
    QRandomGenerator gen(saat);
    for (qint64 i = 0; i < laenge; ++i)
        daten[i] = char(gen.bounded(256));
    return daten;
}

QString schreibe(const QString& pfad, const QByteArray& inhalt, std::optional<mode_t> modus) {
    QDir().mkpath(QFileInfo(pfad).absolutePath());
    QFile f(pfad);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(inhalt) != inhalt.size())
        qFatal("nicht schreibbar: %s", qPrintable(pfad));
    f.close();
    if (modus && ::chmod(QFile::encodeName(pfad).constData(), *modus) != 0)
        qFatal("Rechte nicht setzbar: %s", qPrintable(pfad));
    return pfad;
}

bool schreibeAn(const QString& pfad, qint64 von, const QByteArray& daten) {
    QFile f(pfad);
    return f.open(QIODevice::ReadWrite) && f.seek(von) && f.write(daten) == daten.size();
}

QByteArray lies(const QString& pfad) {
    QFile f(pfad);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray lies(const QString& pfad, qint64 von, qint64 menge) {
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(von)) return {};
    return f.read(menge);
}

mode_t modus(const QString& pfad) {
    struct stat st {};
    if (::lstat(QFile::encodeName(pfad).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

QString sha(const QByteArray& inhalt) {
    return QString::fromLatin1(
        QCryptographicHash::hash(inhalt, QCryptographicHash::Sha256).toHex());
}

QByteArray json(const QJsonObject& objekt) {
    return QJsonDocument(objekt).toJson(QJsonDocument::Compact);
}

Takt kurz(double pausen) {
    Takt t;
    t.stueckPause = pausen;
    t.versuchsPause = pausen;
    t.nachfrist = 0.2;
    // Lyra jobs: short pauses, and as many looks as a slow machine may need;
    // the time limits stay the product's.
    t.lyraSuchPause = pausen;
    t.lyraSuchVersuche = 1000;
    t.lyraBlickPause = pausen;
    t.lyraLoaderPause = pausen;
    t.lyraLoaderVersuche = 1000;
    t.lyraEntpackPause = pausen;
    t.lyraSchaetzPause = pausen;
    t.lyraNeustartPause = pausen;
    // A card job's own pauses; the look for the boot partition keeps its
    // number of tries, so a slow mount still has them all.
    t.partitionsPause = 2 * pausen;
    t.aushaengePause = 0;
    t.auswurfPause = 0;
    return t;
}

QString fehlerVon(const std::function<void()>& lauf) {
    try {
        lauf();
    } catch (const std::exception& e) {
        return fehlerText(e);
    }
    return {};
}

} // namespace Testdaten
