#pragma once

// The card verdicts as the user reads them, for the tests that check them.

#include <QString>

inline QString leserHinweis(const QString& ort) {
    return QStringLiteral("Der Kartenleser hat beim Prüfen %1 falsch gelesen, beim zweiten Lesen "
                          "stimmte alles: Die Karte ist in Ordnung. Den Kartenleser bei "
                          "Gelegenheit tauschen.")
        .arg(ort);
}

inline QString beschaedigt(const QString& ort) {
    return QStringLiteral("Die Karte hat die Daten %1 nicht richtig gespeichert. Bitte eine "
                          "andere SD-Karte verwenden. Kommt das mit jeder Karte, liegt es am "
                          "Kartenleser.")
        .arg(ort);
}

inline QString gefaelscht(const QString& erster) {
    return QStringLiteral("Die Karte hat ab %1 nichts mehr richtig gespeichert. So verhalten sich "
                          "gefälschte Karten, die mehr Speicher angeben, als sie haben. Bitte eine "
                          "andere SD-Karte verwenden.")
        .arg(erster);
}
