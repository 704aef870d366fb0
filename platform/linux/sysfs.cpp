#include "platform/linux/sysfs.h"

#include <QFile>

namespace Ersatz {

QString sysfs() {
    const QString ersatz = qEnvironmentVariable("TORVIFLASH_SYSFS");
    return ersatz.isEmpty() ? QStringLiteral("/sys") : ersatz;
}

bool echtesSystem() {
    return sysfs() == QLatin1String("/sys");
}

QString lies(const QString& pfad) {
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readLine(4096)).trimmed();
}

qint64 liesZahl(const QString& pfad, qint64 standard) {
    bool ok = false;
    const qint64 wert = lies(pfad).toLongLong(&ok);
    return ok ? wert : standard;
}

} // namespace Ersatz
