#include "tests/support/karten/werkzeuglauf.h"

#include <QProcess>

Werkzeuglauf rufe(const QString& programm, const QStringList& argumente,
                  const QByteArray& eingabe) {
    QProcess p;
    p.start(programm, argumente);
    Werkzeuglauf lauf;
    if (!p.waitForStarted()) {
        lauf.meldung = programm + QStringLiteral(" startet nicht");
        return lauf;
    }
    if (!eingabe.isEmpty()) p.write(eingabe);
    p.closeWriteChannel();
    p.waitForFinished(600000);
    lauf.aus = p.readAllStandardOutput();
    lauf.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!lauf.ok)
        lauf.meldung = programm + QLatin1Char(' ') + argumente.join(QLatin1Char(' ')) +
                       QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError());
    return lauf;
}
