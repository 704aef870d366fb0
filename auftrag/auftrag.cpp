#include "auftrag/auftrag.h"

#include "lyra/lyra.h"
#include "sdcard/sdcard.h"

namespace {

void scheitern(Stand& stand, const QString& text) {
    stand.setzeFehler(text);
    stand.log(QStringLiteral("FEHLER: ") + text);
}

} // namespace

void Kern::auftrag(Stand& stand, const Auftrag& auftrag) {
    try {
        const auto beitritt = code(auftrag.code);
        if (!beitritt) throw TFFehler(QStringLiteral("Der Beitrittscode ist ungültig."));
        // A typed code wins; only without one may the job fetch a code itself.
        const std::optional<QString> token =
            beitritt->isEmpty() ? auftrag.werkzeugToken : std::nullopt;
        const QString art =
            feld<QString>(auftrag.geraet, QStringLiteral("art")).value_or(QString());
        if (art == QLatin1String("sd") || art == QLatin1String("sd_wlan")) {
            if (!auftrag.medium) throw TFFehler(QStringLiteral("Keine SD-Karte gewählt."));
            const std::optional<WlanDaten> zugang =
                art == QLatin1String("sd") ? std::nullopt
                                           : std::optional(auftrag.wlan.value_or(WlanDaten{}));
            sdAuftrag(stand, auftrag.geraet, auftrag.basis, *auftrag.medium, auftrag.auchVirtuell,
                      *beitritt, zugang, token, auftrag.takt);
        } else if (art == QLatin1String("lyra") && auftrag.werkszustand) {
            lyraWerkszustand(stand, auftrag.geraet, auftrag.liste, auftrag.basis, auftrag.takt);
        } else if (art == QLatin1String("lyra")) {
            lyraAuftrag(stand, auftrag.geraet, auftrag.liste, auftrag.basis, *beitritt, token,
                        auftrag.takt);
        } else {
            throw TFFehler(QStringLiteral("Diese Geräteart kennt dieses Flash-Werkzeug noch nicht. "
                                          "Bitte die neue Fassung herunterladen."));
        }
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
