#pragma once

#include "core/core.h"

#include <QString>

namespace Lyra {

// One command line in the board's shell ("adb -s SERIE shell BEFEHL"); the
// runner's errors are thrown, the exit status is the caller's to judge.
Kern::ProzessErgebnis shell(const QString& adb, const QString& serie, const QString& befehl,
                            double zeitgrenze);
// Its standard output, where a run that fails or does not end counts as none.
QString ausgabeOderNichts(const QString& adb, const QString& serie, const QString& befehl,
                          double zeitgrenze = 20);

} // namespace Lyra
