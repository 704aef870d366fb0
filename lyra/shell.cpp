#include "lyra/shell.h"
#include "lyra/lyra.h"

namespace Lyra {

Kern::ProzessErgebnis shell(const QString& adb, const QString& serie, const QString& befehl,
                            double zeitgrenze) {
    return Kern::adb(adb, {QStringLiteral("-s"), serie, QStringLiteral("shell"), befehl},
                     zeitgrenze);
}

QString ausgabeOderNichts(const QString& adb, const QString& serie, const QString& befehl,
                          double zeitgrenze) {
    try {
        return shell(adb, serie, befehl, zeitgrenze).aus;
    } catch (...) {
        return {};
    }
}

} // namespace Lyra
