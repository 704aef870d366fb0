#include "lyra/suche.h"
#include "dashboard/dashboard.h"
#include "download/download.h"
#include "lyra/lyra.h"
#include "lyra/shell.h"

namespace Lyra {

Fund suche(Stand& stand, const QString& adb, const QString& upgradeTool, const Takt& takt) {
    Fund fund;
    for (int versuch = 1; versuch <= takt.lyraSuchVersuche; ++versuch) {
        stand.pruefeAbbruch();
        fund.serien = Kern::lyraSerien(adb);
        if (!upgradeTool.isEmpty()) fund.modi = Kern::rockusb(upgradeTool, stand, takt);
        if (!fund.serien.isEmpty() || !fund.modi.isEmpty()) break;
        if (versuch == takt.lyraSuchHinweis)
            stand.schritt(QStringLiteral("Lyra wird gesucht"),
                          QStringLiteral(
                              "Falls nichts passiert: USB-Kabel einmal ab- und wieder anstecken."));
        stand.ruhe(takt.lyraSuchPause);
    }
    return fund;
}

QString modell(const QJsonObject& geraet) {
    return Kern::feld<QString>(geraet, QStringLiteral("modell"))
        .value_or(QStringLiteral("Luckfox Lyra PLC"));
}

QString einzigeLyra(const QString& adb, const QStringList& serien, const QString& modell) {
    QStringList kandidaten;
    for (const QString& serie : serien) {
        QString antwort = shell(adb, serie, QStringLiteral("cat /proc/device-tree/model"), 30).aus;
        antwort.remove(QChar(0));
        if (antwort.contains(modell)) kandidaten << serie;
    }
    if (kandidaten.isEmpty())
        throw TFFehler(QStringLiteral("Am USB hängt ein Gerät, aber keine Lyra (%1).").arg(modell));
    if (kandidaten.size() > 1)
        throw TFFehler(
            QStringLiteral("Es sind mehrere Lyras angesteckt. Bitte immer nur eine anstecken."));
    return kandidaten.first();
}

QString datum(const QDate& tag) {
    return tf(QStringLiteral("dd.MM.yyyy")).text(tag);
}

} // namespace Lyra
