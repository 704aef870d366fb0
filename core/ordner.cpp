#include "core/core.h"

#include <QDir>
#include <QStandardPaths>

QString Kern::ordner(const QString& unterordner) {
    // Read on every call, so that a changed variable moves every later file.
    const QString eigener = Einstellungen::eigenerOrdner();
    QString pfad = eigener.isEmpty()
                       ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/TorviFlash")
                       : eigener;
    if (!unterordner.isEmpty()) pfad = QDir(pfad).filePath(unterordner);
    QDir().mkpath(pfad);
    return pfad;
}
