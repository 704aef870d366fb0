#include "tests/support/programmlauf.h"

#include <QProcess>

Programmlauf starteProgramm(const QStringList& argumente,
                            const QList<QPair<QString, QString>>& zusatz, int sekunden) {
    QProcess p;
    QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, wert] : zusatz) {
        if (wert.isNull())
            umgebung.remove(name);
        else
            umgebung.insert(name, wert);
    }
    p.setProcessEnvironment(umgebung);
    p.start(QStringLiteral(TORVI_PROGRAMM), argumente);
    Programmlauf lauf;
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
