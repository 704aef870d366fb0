#include "auftrag/auftrag.h"
#include "cli/abbruchsignal.h"
#include "cli/ausgabe.h"
#include "cli/einstieg.h"
#include "download/download.h"
#include "sdcard/sdcard.h"
#include "sdcard/vorlauf.h"

namespace {

// Whether a job of this kind writes a card.
bool brauchtKarte(Geraeteart art) {
    switch (art) {
    case Geraeteart::sd:
    case Geraeteart::sdWlan:
        return true;
    case Geraeteart::lyra:
    case Geraeteart::unbekannt:
        // An unknown kind looks for no card either; the dispatcher refuses it with its sentence.
        return false;
    }
    return false;
}

// The allowed card named `ziel`, found by its disk; nothing when there is none.
std::optional<Medium> zielKarte(const QJsonObject& geraet, const QString& ziel, bool virtuell) {
    // Only the target can be taken, so only it is looked at.
    const QList<Medium> medien =
        Kern::medien(Kern::zahl(geraet, QStringLiteral("min_gb"), 4),
                     Kern::zahl(geraet, QStringLiteral("max_gb"), 128), virtuell, ziel);
    for (const Medium& m : medien)
        if (m.disk == ziel) return m;
    return std::nullopt;
}

// The cards the targets name; a line for the user and nothing when one of
// them is no allowed card or named twice.
std::optional<QList<Medium>> zielKarten(const QJsonObject& geraet, const QStringList& ziele,
                                        bool virtuell) {
    if (ziele.isEmpty()) {
        Ausgabe::zeile(QStringLiteral("Ziel - ist kein erlaubter Datenträger"));
        return std::nullopt;
    }
    QList<Medium> karten;
    for (const QString& ziel : ziele) {
        if (ziele.count(ziel) > 1) {
            Ausgabe::zeile(QStringLiteral("Ziel %1 ist mehrmals angegeben. Jede Karte bitte nur "
                                          "einmal mit --ziel nennen.")
                               .arg(ziel));
            return std::nullopt;
        }
        const auto medium = zielKarte(geraet, ziel, virtuell);
        if (!medium) {
            Ausgabe::zeile(QStringLiteral("Ziel %1 ist kein erlaubter Datenträger").arg(ziel));
            return std::nullopt;
        }
        karten << *medium;
    }
    return karten;
}

// How the job ended: with several cards one line per card, in the order
// given; a job that ended before any card got its turn has one line.
int schluss(const Stand& stand, const QList<Medium>& karten) {
    const StandBild bild = stand.lesen();
    if (karten.size() > 1 && !bild.karten.isEmpty()) {
        for (const Medium& m : karten)
            for (const Kartenausgang& k : bild.karten)
                if (k.disk == m.disk)
                    Ausgabe::zeile(k.fertig
                                       ? QStringLiteral("ERGEBNIS %1: %2 · %3")
                                             .arg(k.disk, k.fertig->titel, k.fertig->text)
                                       : QStringLiteral("FEHLER %1: %2").arg(k.disk, k.fehler));
        return bild.fehler ? 1 : 0;
    }
    if (bild.fehler) {
        Ausgabe::zeile(QStringLiteral("FEHLER: ") + *bild.fehler);
        return 1;
    }
    if (bild.ergebnis)
        Ausgabe::zeile(QStringLiteral("ERGEBNIS: ") + bild.ergebnis->titel + QStringLiteral(" · ") +
                       bild.ergebnis->text);
    return 0;
}

// Whether the job may write `code`: a code this program wrote onto a proven
// card before belongs to that card's box. False after the line that says why.
bool codeFrei(const QString& code, bool codeNochmal) {
    const auto sauber = Kern::code(code);
    // An invalid code is the dispatcher's to refuse, with its own sentence.
    if (codeNochmal || !sauber || sauber->isEmpty()) return true;
    const auto wann = Kern::codeGeschrieben(*sauber);
    if (!wann) return true;
    Ausgabe::zeile(Kern::schonGeschrieben(*wann) +
                   QStringLiteral(" Ein Code gilt nur für eine Box. Für eine verlorene oder "
                                  "kaputte Karte dieser Box noch einmal mit --code-nochmal "
                                  "starten."));
    return false;
}

} // namespace

int Einstieg::auftrag(const QString& geraetId, const QStringList& ziele, const QString& code,
                      bool virtuell, Auftragsmodus modus, const std::optional<WlanDaten>& wlan,
                      bool codeNochmal) {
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

    const Takt takt;
    QList<Medium> karten;
    std::shared_ptr<Vorlauf> vorlauf;
    if (brauchtKarte(Geraete::art(*geraet))) {
        // The cached image is decoded already while the cards are looked up.
        vorlauf = Vorlauf::starte(stand, *geraet, takt);
        const auto gefunden = zielKarten(*geraet, ziele, virtuell);
        if (!gefunden) return 2;
        karten = *gefunden;
        try {
            if (!codeFrei(code, codeNochmal)) return 2;
        } catch (const std::exception& e) {
            Ausgabe::zeile(QStringLiteral("FEHLER: ") + fehlerText(e));
            return 1;
        }
    }

    std::atomic_bool hinweisGegeben = false;
    Kern::auftragWach(stand,
                      Auftrag{.geraet = *geraet,
                              .liste = liste.liste,
                              .basis = liste.basis,
                              .modus = modus,
                              .medien = karten,
                              .auchVirtuell = virtuell,
                              .code = code,
                              .wlan = wlan,
                              // The command line is never paired with the dashboard.
                              .werkzeugToken = std::nullopt,
                              .takt = takt,
                              .vorlauf = vorlauf},
                      hinweisGegeben);
    return schluss(stand, karten);
}
