#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>
#include <functional>

#include "core/fehler.h"
#include "core/takt.h"

// Small helpers shared by the download tests.
namespace Testdaten {

// Reproducible content that no run of equal bytes could hide an offset error in.
inline QByteArray zufall(qint64 laenge, quint32 saat = 7) {
    QByteArray daten(laenge, Qt::Uninitialized);
    QRandomGenerator gen(saat);
    for (qint64 i = 0; i < laenge; ++i)
        daten[i] = char(gen.bounded(256));
    return daten;
}

inline QString schreibe(const QString& pfad, const QByteArray& inhalt) {
    QDir().mkpath(QFileInfo(pfad).absolutePath());
    QFile f(pfad);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("nicht schreibbar: %s", qPrintable(pfad));
    f.write(inhalt);
    return pfad;
}

inline QByteArray lies(const QString& pfad) {
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The reference checksum, computed independently of the code under test.
inline QString sha(const QByteArray& inhalt) {
    return QString::fromLatin1(
        QCryptographicHash::hash(inhalt, QCryptographicHash::Sha256).toHex());
}

inline QByteArray json(const QJsonObject& objekt) {
    return QJsonDocument(objekt).toJson(QJsonDocument::Compact);
}

// Waits short enough for tests; the data wait still outlasts a slow machine's hiccup.
inline Takt kurz(double pausen = 0.01) {
    Takt t;
    t.datenFrist = 2;
    t.stueckPause = pausen;
    t.versuchsPause = pausen;
    return t;
}

// The user text of what `lauf` throws; empty when it returns.
inline QString fehlerVon(const std::function<void()>& lauf) {
    try {
        lauf();
    } catch (const std::exception& e) {
        return fehlerText(e);
    }
    return {};
}

} // namespace Testdaten
