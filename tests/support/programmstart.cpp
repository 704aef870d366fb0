#include "tests/support/programmlauf.h"

#include <QProcess>

Programmlauf starte(const QString& programm, const QStringList& argumente, const Umgebung& zusatz,
                    const QByteArray& eingabe, int sekunden) {
    QProcess p;
    p.setProcessEnvironment(umgebungMit(zusatz));
    const QString pfad = programm.contains(QLatin1Char('/')) ? programm : werkzeugPfad(programm);
    p.start(pfad.isEmpty() ? programm : pfad, argumente);
    if (p.waitForStarted()) {
        if (!eingabe.isEmpty()) p.write(eingabe);
        p.closeWriteChannel();
    }

    Programmlauf lauf;
    lauf.befehl = (QStringList{programm} + argumente).join(QLatin1Char(' '));
    if (!p.waitForFinished(sekunden * 1000)) {
        p.kill();
        p.waitForFinished();
        return lauf;
    }
    lauf.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    lauf.aus = p.readAllStandardOutput();
    lauf.fehler = p.readAllStandardError();
    return lauf;
}
