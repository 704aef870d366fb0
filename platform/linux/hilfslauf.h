#pragma once

#include <QString>
#include <QStringList>

namespace Ersatz {

struct Hilfslauf {
    int code = -1;
    QString aus;
    QString fehler;
};

// Runs a system program (fusefat, udisksctl, pkexec …) with a time limit.
// Its output goes to memory files, not pipes, so a program that leaves a
// daemon behind cannot hold the run open. Throws TFFehler when the program
// is missing, cannot start or overruns the limit.
Hilfslauf fuehreAus(const QString& programm, const QStringList& argumente, double sekunden);

// The program's path from PATH and the usual system folders; empty when absent.
QString findeProgramm(const QString& name);

} // namespace Ersatz
