#include "auftrag/auftrag.h"

#include "download/download.h"
#include "lyra/lyra.h"
#include "sdcard/sdcard.h"

namespace {

void scheitern(Stand& stand, const QString& text) {
    stand.setzeFehler(text);
    stand.log(QStringLiteral("FEHLER: ") + text);
}

void sdKarte(Stand& stand, const Auftrag& auftrag, const QString& beitritt,
             const std::optional<WlanDaten>& zugang, const std::optional<QString>& token) {
    if (auftrag.medien.isEmpty()) throw TFFehler(QStringLiteral("Keine SD-Karte gewählt."));
    // A typed code belongs to one box; refused before any card is touched.
    if (auftrag.medien.size() > 1 && !beitritt.isEmpty())
        throw TFFehler(QStringLiteral("Ein eingetippter Beitrittscode gilt nur für eine Box. Bitte "
                                      "nur eine Karte wählen oder das Codefeld leeren."));
    Kern::sdAuftrag(stand, auftrag.geraet, auftrag.basis, auftrag.medien, auftrag.auchVirtuell,
                    beitritt, zugang, token, auftrag.takt, auftrag.vorlauf.get());
}

void lyra(Stand& stand, const Auftrag& auftrag, const QString& beitritt,
          const std::optional<QString>& token) {
    switch (auftrag.modus) {
    case Auftragsmodus::einrichten:
        Kern::lyraAuftrag(stand, auftrag.geraet, auftrag.liste, auftrag.basis, beitritt, token,
                          auftrag.takt);
        return;
    case Auftragsmodus::werkszustand:
        Kern::lyraWerkszustand(stand, auftrag.geraet, auftrag.liste, auftrag.basis, auftrag.takt);
        return;
    }
}

// Picks the job by the entry's kind and runs it; throws what the job throws.
void ausfuehren(Stand& stand, const Auftrag& auftrag) {
    const auto beitritt = Kern::code(auftrag.code);
    if (!beitritt) throw TFFehler(QStringLiteral("Der Beitrittscode ist ungültig."));
    // A typed code wins over the dashboard pairing: only without one may the
    // job fetch a code for the box itself.
    const std::optional<QString> token = beitritt->isEmpty() ? auftrag.werkzeugToken : std::nullopt;
    switch (Geraete::art(auftrag.geraet)) {
    case Geraeteart::sd:
        sdKarte(stand, auftrag, *beitritt, std::nullopt, token);
        return;
    case Geraeteart::sdWlan:
        // Without credentials the SD job's own WLAN check refuses the empty pair.
        sdKarte(stand, auftrag, *beitritt, auftrag.wlan.value_or(WlanDaten{}), token);
        return;
    case Geraeteart::lyra:
        lyra(stand, auftrag, *beitritt, token);
        return;
    case Geraeteart::unbekannt:
        throw TFFehler(Kern::unbekannteArt());
    }
}

} // namespace

QString Kern::unbekannteArt() {
    return QStringLiteral("Diese Geräteart kennt dieses Flash-Werkzeug noch nicht. Bitte die neue "
                          "Fassung herunterladen.");
}

void Kern::auftrag(Stand& stand, const Auftrag& auftrag) {
    try {
        ausfuehren(stand, auftrag);
        if (const auto ergebnis = stand.ergebnis())
            stand.log(ergebnis->titel + QStringLiteral(" · ") + ergebnis->text);
    } catch (const std::exception& e) {
        scheitern(stand, fehlerText(e));
    } catch (...) {
        scheitern(stand, QStringLiteral("Unerwarteter Fehler. Bitte noch einmal starten."));
    }
    const StandBild bild = stand.lesen();
    stand.schritt(bild.schritt, bild.text, -1);
    stand.setzeFertig(true);
}
