#include "lyra/lyra.h"
#include "lyra/zeilen.h"

Kern::ProzessErgebnis Kern::adb(const QString& adb, const QStringList& argumente,
                                double zeitgrenze) {
    return prozess(adb, argumente, zeitgrenze);
}

void Kern::adbStarten(const QString& adb) {
    prozess(adb, {QStringLiteral("start-server")}, 60, true);
}

QStringList Kern::lyraSerienAus(const QString& adbDevices) {
    static const QRegularExpression feldTrenner(QStringLiteral("[ \\t]+"));
    QStringList serien;
    for (const QString& zeile : Lyra::zeilen(adbDevices)) {
        const QStringList felder = zeile.split(feldTrenner, Qt::SkipEmptyParts);
        if (felder.size() == 2 && felder[1] == QLatin1String("device")) serien << felder[0];
    }
    return serien;
}

QStringList Kern::lyraSerien(const QString& adb) {
    return lyraSerienAus(Kern::adb(adb, {QStringLiteral("devices")}, 30).aus);
}
