#include "lyra/lyra.h"
#include "lyra/shell.h"
#include "lyra/zeilen.h"

#include <QHash>

std::optional<QDate> Kern::kernelDatum(const QString& unameV) {
    static const QRegularExpression muster(QStringLiteral(
        "([A-Z][a-z]{2}) +(\\d{1,2}) \\d{1,2}:\\d{2}(?::\\d{2})? (?:[A-Z]+ )?(\\d{4})$"));
    static const QHash<QString, int> monate{
        {QStringLiteral("Jan"), 1},  {QStringLiteral("Feb"), 2},  {QStringLiteral("Mar"), 3},
        {QStringLiteral("Apr"), 4},  {QStringLiteral("May"), 5},  {QStringLiteral("Jun"), 6},
        {QStringLiteral("Jul"), 7},  {QStringLiteral("Aug"), 8},  {QStringLiteral("Sep"), 9},
        {QStringLiteral("Oct"), 10}, {QStringLiteral("Nov"), 11}, {QStringLiteral("Dec"), 12}};
    const auto treffer = muster.match(unameV.trimmed());
    if (!treffer.hasMatch()) return std::nullopt;
    const int monat = monate.value(treffer.captured(1));
    if (monat == 0) return std::nullopt;
    const QDate datum(treffer.captured(3).toInt(), monat, treffer.captured(2).toInt());
    if (!datum.isValid()) return std::nullopt;
    return datum;
}

Kern::Bericht Kern::status(const QString& text) {
    Bericht bericht{{QStringLiteral("zustand"), QString()},
                    {QStringLiteral("text"), QString()},
                    {QStringLiteral("kennung"), QString()},
                    {QStringLiteral("versuch"), QString()}};
    for (const QString& zeile : Lyra::zeilen(text)) {
        const qsizetype gleich = zeile.indexOf(QLatin1Char('='));
        if (gleich <= 0) continue;
        bericht.insert(zeile.left(gleich).trimmed(), zeile.mid(gleich + 1).trimmed());
    }
    return bericht;
}

std::optional<Kern::Bericht> Kern::lyraFortschritt(const QString& adb, const QString& serie) {
    try {
        const auto lauf =
            Lyra::shell(adb, serie, QStringLiteral("cat /var/lib/torvi/install-fortschritt"), 20);
        if (lauf.code != 0 || !lauf.aus.contains(QStringLiteral("prozent="))) return std::nullopt;
        return status(lauf.aus);
    } catch (...) {
        return std::nullopt;
    }
}

QString Kern::ablehnungText(const QString& kennung, const QString& grund) {
    if (grund.contains(QStringLiteral("bereits registriert")))
        return QStringLiteral("Diese Lyra ist schon als Plexon %1 angemeldet, deshalb lehnt der "
                              "Server eine neue Anmeldung ab. ")
                   .arg(kennung) +
               QStringLiteral("Im Dashboard unter Anlagen → „Plexons, die sich neu anmelden "
                              "wollen“ die Box %1 suchen und „Neuinstallation freigeben“ klicken. ")
                   .arg(kennung) +
               QStringLiteral("Danach installiert sie sich innerhalb weniger Minuten von selbst "
                              "fertig — Strom und LAN stecken lassen, das Werkzeug wird nicht mehr "
                              "gebraucht.");
    return QStringLiteral("Der Server lehnt die Anmeldung der Lyra %1 ab: %2").arg(kennung, grund);
}
