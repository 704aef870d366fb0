#include "platform/plattform.h"
#include "update/update.h"

#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

namespace {

// A word for the shell; plain paths (macOS's /usr/bin/open) stay as they are.
QString wort(const QString& text) {
    static const QRegularExpression schlicht(QStringLiteral("^[A-Za-z0-9/._-]+$"));
    if (schlicht.match(text).hasMatch()) return text;
    QString s = text;
    s.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

QString skript(qint64 pid, const QString& app) {
    return QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 0.2; done; exec %2 \"$1\"")
        .arg(pid)
        .arg(wort(Plattform::oeffner(app)));
}

} // namespace

QString Kern::neustartSkript(qint64 pid, const QString& app) {
    return skript(pid, app);
}

void Kern::neuStarten(const QString& app) {
    // A failure to start is ignored: the program ends either way.
    QProcess::startDetached(Plattform::sh(), {QStringLiteral("-c"), skript(::getpid(), app),
                                              QStringLiteral("sh"), app});
}
