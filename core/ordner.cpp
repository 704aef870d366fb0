#include "core/kern.h"
#include "platform/plattform.h"

#include <QDir>

QString Kern::ordner(const QString& unterordner) {
    // Read on every call, so that a changed variable moves every later file.
    const QString eigener = qEnvironmentVariable("TORVIFLASH_ORDNER");
    QString pfad = eigener.isEmpty() ? Plattform::datenOrdner() : eigener;
    if (!unterordner.isEmpty()) pfad = QDir(pfad).filePath(unterordner);
    QDir().mkpath(pfad);
    return pfad;
}
