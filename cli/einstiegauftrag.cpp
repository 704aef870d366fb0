#include "auftrag/auftrag.h"
#include "cli/abbruchsignal.h"
#include "cli/ausgabe.h"
#include "cli/einstieg.h"
#include "download/download.h"
#include "sdcard/sdcard.h"

namespace {

// Whether a job of this kind writes a card.
bool brauchtKarte(Geraeteart art) {
    switch (art) {
    case Geraeteart::sd:
    case Geraeteart::sdWlan:
        return true;
    case Geraeteart::lyra:
        return false;
    case Geraeteart::unbekannt:
        // No card is looked for; the dispatcher refuses the kind with its sentence.
        return false;
    }
    return false;
}

// The allowed card named `ziel`, found by its disk; nothing when there is none.
std::optional<Medium> zielKarte(const QJsonObject& geraet, const std::optional<QString>& ziel,
                                bool virtuell) {
    if (!ziel) return std::nullopt;
    // Only the target can be taken, so only it is looked at.
    const QList<Medium> medien =
        Kern::medien(Kern::zahl(geraet, QStringLiteral("min_gb"), 4),
                     Kern::zahl(geraet, QStringLiteral("max_gb"), 128), virtuell, *ziel);
    for (const Medium& m : medien)
        if (m.disk == *ziel) return m;
    return std::nullopt;
}

} // namespace

int Einstieg::auftrag(const QString& geraetId, const std::optional<QString>& ziel,
                      const QString& code, bool virtuell, Auftragsmodus modus,
                      const std::optional<WlanDaten>& wlan) {
    // Every log line of the job goes to standard output the moment it is written.
    Stand stand(true);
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
    if (brauchtKarte(Geraete::art(*geraet))) {
        medium = zielKarte(*geraet, ziel, virtuell);
        if (!medium) {
            Ausgabe::zeile(QStringLiteral("Ziel %1 ist kein erlaubter Datenträger")
                               .arg(ziel.value_or(QStringLiteral("-"))));
            return 2;
        }
    }

    std::atomic_bool hinweisGegeben = false;
    Kern::auftragWach(stand,
                      Auftrag{.geraet = *geraet,
                              .liste = liste.liste,
                              .basis = liste.basis,
                              .modus = modus,
                              .medien = medium ? QList{*medium} : QList<Medium>{},
                              .auchVirtuell = virtuell,
                              .code = code,
                              .wlan = wlan,
                              // The command line is never paired with the dashboard.
                              .werkzeugToken = std::nullopt,
                              .takt = Takt{}},
                      hinweisGegeben);
    if (const auto fehler = stand.fehler()) {
        Ausgabe::zeile(QStringLiteral("FEHLER: ") + *fehler);
        return 1;
    }
    if (const auto ergebnis = stand.ergebnis())
        Ausgabe::zeile(QStringLiteral("ERGEBNIS: ") + ergebnis->titel + QStringLiteral(" · ") +
                       ergebnis->text);
    return 0;
}
