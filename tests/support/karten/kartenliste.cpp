#include "tests/support/karten/kartenliste.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

QJsonObject sdEintrag(const Boximage& bild, const QString& art) {
    const bool xz = bild.gepackt.endsWith(QStringLiteral(".xz"));
    QJsonObject datei{{"datei", QFileInfo(bild.gepackt).fileName()},
                      {"sha256", bild.shaGepackt},
                      {"groesse", double(bild.groesseGepackt)}};
    QJsonObject image{{"titel", "Test-Image"},
                      {"groesse_roh", double(bild.groesse)},
                      {"sha256_roh", bild.sha256}};
    if (xz)
        image.insert("xz", datei);
    else
        for (auto it = datei.begin(); it != datei.end(); ++it)
            image.insert(it.key(), it.value());
    return {{"id", "box"}, {"name", "Testbox"}, {"art", art}, {"image", image}};
}

bool schreibeGeraeteliste(const QString& ordner, const QJsonArray& geraete) {
    QDir().mkpath(ordner);
    QFile f(QDir(ordner).filePath(QStringLiteral("manifest.json")));
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QJsonDocument(QJsonObject{{"format", 1}, {"geraete", geraete}}).toJson());
    return true;
}

bool legeImageAb(const QString& ordner, const Boximage& bild) {
    QDir().mkpath(ordner);
    const QString ziel = QDir(ordner).filePath(QFileInfo(bild.gepackt).fileName());
    QFile::remove(ziel);
    return QFile::copy(bild.gepackt, ziel);
}
