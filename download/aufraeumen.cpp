#include "download/download.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <ctime>

#include <sys/stat.h>

namespace {

void sammle(const QJsonValue& wert, QSet<QString>& gewollt) {
    if (wert.isObject()) {
        const QJsonObject objekt = wert.toObject();
        for (auto it = objekt.begin(); it != objekt.end(); ++it) {
            const bool schluessel =
                it.key() == QLatin1String("sha256") || it.key() == QLatin1String("sha256_roh");
            if (schluessel && it.value().isString())
                gewollt.insert(it.value().toString().toLower());
            else
                sammle(it.value(), gewollt);
        }
    } else if (wert.isArray()) {
        for (const QJsonValue element : wert.toArray())
            sammle(element, gewollt);
    }
}

// The entry itself, not what a link points to.
std::optional<struct stat> eigenschaften(const QString& pfad) {
    struct stat info {};
    if (::lstat(QFile::encodeName(pfad).constData(), &info) != 0) return std::nullopt;
    return info;
}

void entferne(const QString& pfad) {
    const auto info = eigenschaften(pfad);
    if (info && S_ISDIR(info->st_mode))
        QDir(pfad).removeRecursively();
    else
        QFile::remove(pfad);
}

QStringList eintraege(const QString& ordner) {
    return QDir(ordner).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

} // namespace

qint64 Kern::aufraeumen(const QJsonObject& liste) {
    QSet<QString> gewollt;
    sammle(liste, gewollt);
    // A list without checksums must not empty the cache.
    if (gewollt.isEmpty()) return 0;

    const QDir cache(ordner(QStringLiteral("cache")));
    const qint64 jetzt = qint64(std::time(nullptr));
    qint64 frei = 0;
    for (const QString& name : eintraege(cache.path())) {
        const QString pfad = cache.filePath(name);
        const QString kennung = name.section(QLatin1Char('.'), 0, 0).toLower();
        const bool teil = name.endsWith(QLatin1String(".teil"));
        const auto info = eigenschaften(pfad);
        if (gewollt.contains(kennung)) {
            if (!teil) continue;
            // Partial downloads of current files may be resumed for a day.
            if (!info || jetzt - qint64(info->st_mtime) < 86400) continue;
        }
        frei += info ? qint64(info->st_size) : 0;
        entferne(pfad);
    }

    const QDir werkzeuge(ordner(QStringLiteral("werkzeug")));
    for (const QString& name : eintraege(werkzeuge.path())) {
        const QString klein = name.toLower();
        bool genannt = false;
        for (const QString& kennung : gewollt)
            if (kennung.startsWith(klein)) {
                genannt = true;
                break;
            }
        if (!genannt) entferne(werkzeuge.filePath(name));
    }

    // A direct record: the log file puts the date in front, nothing else.
    if (frei > 0)
        protokollDatei(QStringLiteral("Zwischenspeicher aufgeräumt: ") + groesse(double(frei)) +
                       QStringLiteral(" frei"));
    return frei;
}
