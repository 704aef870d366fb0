#include "download/download.h"

Geraeteart Geraete::art(const QJsonObject& eintrag) {
    // The list's own words, compared exactly: "SD" or "Lyra" are no kind we know.
    const QJsonValue wert = eintrag.value(QStringLiteral("art"));
    if (!wert.isString()) return Geraeteart::unbekannt;
    const QString text = wert.toString();
    if (text == QLatin1String("sd")) return Geraeteart::sd;
    if (text == QLatin1String("sd_wlan")) return Geraeteart::sdWlan;
    if (text == QLatin1String("lyra")) return Geraeteart::lyra;
    return Geraeteart::unbekannt;
}
