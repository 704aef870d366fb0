#include "core/core.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

// Every missing folder on the way is made for the user alone, whatever the
// umask: the data folder holds programs that are run and the dashboard's key.
void anlegen(const QString& pfad) {
    const QString ganz = QDir::cleanPath(QFileInfo(pfad).absoluteFilePath());
    if (QFileInfo(ganz).isDir()) return;
    qsizetype ab = 1;
    for (;;) {
        const qsizetype schnitt = ganz.indexOf(QLatin1Char('/'), ab);
        const QString teil = schnitt < 0 ? ganz : ganz.left(schnitt);
        ::mkdir(QFile::encodeName(teil).constData(), 0700);
        if (schnitt < 0) return;
        ab = schnitt + 1;
    }
}

} // namespace

QString Kern::ordner(const QString& unterordner) {
    // Read on every call, so that a changed variable moves every later file.
    const QString eigener = Einstellungen::eigenerOrdner();
    QString pfad = eigener.isEmpty()
                       ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/TorviFlash")
                       : eigener;
    if (!unterordner.isEmpty()) pfad = QDir(pfad).filePath(unterordner);
    anlegen(pfad);
    return pfad;
}
