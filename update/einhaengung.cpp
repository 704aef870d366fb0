#include "update/einhaengung.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString PRAEFIX = QStringLiteral("torviflash-");

// A mount point lies on another file system than the folder that holds it.
bool eingehaengt(const QString& ort) {
    struct stat selbst {};
    struct stat oben {};
    return ::stat(QFile::encodeName(ort).constData(), &selbst) == 0 &&
           ::stat(QFile::encodeName(QFileInfo(ort).absolutePath()).constData(), &oben) == 0 &&
           selbst.st_dev != oben.st_dev;
}

// Only a real folder of this user can be one of ours: in a temporary folder
// that others may write to, a link of that name must not lead the detach to
// another mount.
bool eigenerOrdner(const QString& ort) {
    struct stat info {};
    return ::lstat(QFile::encodeName(ort).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid();
}

} // namespace

namespace Erneuerung {

void entferne(const QString& pfad) {
    const QFileInfo info(pfad);
    if (info.isDir() && !info.isSymLink())
        QDir(pfad).removeRecursively();
    else
        QFile::remove(pfad);
}

QString neuerEinhaengeort() {
    const QString ort = QDir::tempPath() + QLatin1Char('/') + PRAEFIX +
                        QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(ort))
        throw TFFehler(QStringLiteral("Der Ordner „%1“ lässt sich nicht anlegen. Bitte den "
                                      "temporären Ordner prüfen.")
                           .arg(ort));
    return ort;
}

void loese(const QString& hdiutil, const QString& ort) {
    if (eingehaengt(ort)) {
        try {
            Kern::prozess(hdiutil, {QStringLiteral("detach"), QStringLiteral("-force"), ort}, 60);
        } catch (...) {
        }
    }
    QDir().rmdir(ort);
}

void raeumeReste(Stand& stand, const QString& hdiutil, const QString& app) {
    static const QRegularExpression ordner(QStringLiteral(
        "^torviflash-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QDir temp(QDir::tempPath());
    for (const QString& name : temp.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString ort = temp.filePath(name);
        if (!ordner.match(name).hasMatch() || !eigenerOrdner(ort)) continue;
        if (eingehaengt(ort))
            stand.log(QStringLiteral("Ein Abbild einer abgebrochenen Aktualisierung wird "
                                     "ausgehängt: %1")
                          .arg(ort));
        loese(hdiutil, ort);
    }

    static const QRegularExpression kopie(QStringLiteral("^\\.Torvi Flash [0-9.]+\\.neu\\.app$"));
    const QDir beiApp(QFileInfo(app).absolutePath());
    for (const QString& name :
         beiApp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // The running bundle itself is never a leftover, whatever its name.
        if (!kopie.match(name).hasMatch() || name == QFileInfo(app).fileName()) continue;
        stand.log(QStringLiteral("Eine Kopie einer abgebrochenen Aktualisierung wird entfernt: %1")
                      .arg(beiApp.filePath(name)));
        entferne(beiApp.filePath(name));
    }
}

} // namespace Erneuerung
