#include "auftrag/auftrag.h"
#include "cli/abbruchsignal.h"
#include "cli/ausgabe.h"
#include "cli/einstieg.h"
#include "download/download.h"
#include "sdcard/sdcard.h"

int Einstieg::auftrag(const QString& geraetId, const std::optional<QString>& ziel,
                      const QString& code, bool virtuell, bool werkszustand,
                      const std::optional<WlanDaten>& wlan) {
    qputenv("TORVIFLASH_KONSOLE", "1");
    Stand stand;
    const Abbruchsignal wache(stand);
    Kern::Geraeteliste liste;
    try {
        liste = Kern::manifest();
    } catch (const std::exception& e) {
        Ausgabe::zeile(QStringLiteral("FEHLER: ") + fehlerText(e));
        return 1;
    }
    const auto geraet = Geraete::finde(liste.liste, geraetId);
    if (!geraet) {
        Ausgabe::zeile(QStringLiteral("Gerät %1 steht nicht in der Geräteliste").arg(geraetId));
        return 2;
    }

    std::optional<Medium> medium;
    const QString art = Kern::feld<QString>(*geraet, QStringLiteral("art")).value_or(QString());
    if (art == QLatin1String("sd") || art == QLatin1String("sd_wlan")) {
        // Only the target can be taken, so only it is looked at.
        const auto medien =
            ziel ? Kern::medien(Kern::zahl(*geraet, QStringLiteral("min_gb"), 4),
                                Kern::zahl(*geraet, QStringLiteral("max_gb"), 128), virtuell, *ziel)
                 : QList<Medium>();
        for (const Medium& m : medien)
            if (m.disk == *ziel) {
                medium = m;
                break;
            }
        if (!medium) {
            Ausgabe::zeile(QStringLiteral("Ziel %1 ist kein erlaubter Datenträger")
                               .arg(ziel.value_or(QStringLiteral("-"))));
            return 2;
        }
    }

    Kern::auftrag(stand, Auftrag{*geraet,
                                 liste.liste,
                                 liste.basis,
                                 medium,
                                 code,
                                 virtuell,
                                 werkszustand,
                                 wlan,
                                 std::nullopt,
                                 {}});
    if (const auto fehler = stand.fehler()) {
        Ausgabe::zeile(QStringLiteral("FEHLER: ") + *fehler);
        return 1;
    }
    if (const auto ergebnis = stand.ergebnis())
        Ausgabe::zeile(QStringLiteral("ERGEBNIS: ") + ergebnis->titel + QStringLiteral(" · ") +
                       ergebnis->text);
    return 0;
}
