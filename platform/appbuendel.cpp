#include "platform/plattform.h"

#include <QDir>
#include <QFileInfo>

namespace Plattform {

QString appOrtVon(const QString& programm) {
    const QDir ordner = QFileInfo(programm).absoluteDir();
    QDir oben = ordner;
    if (ordner.dirName() == QLatin1String("MacOS") && oben.cdUp() &&
        oben.dirName() == QLatin1String("Contents") && oben.cdUp())
        return oben.absolutePath();
    return ordner.absolutePath();
}

} // namespace Plattform
