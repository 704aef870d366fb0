#include "core/kern.h"
#include "lyra/lyra.h"

namespace {

void scheitern(Stand& stand, const QString& text) {
    stand.setzeFehler(text);
    stand.log(QStringLiteral("FEHLER: ") + text);
}

} // namespace

void Kern::auftrag(Stand& stand, const QJsonObject& geraet, const QJsonObject& liste,
                   const QString& basis, const std::optional<Medium>& medium, const QString& code,
                   bool auchVirtuell, bool werkszustand, const std::optional<WlanDaten>& wlan,
                   const std::optional<QString>& werkzeugToken, const Takt& takt) {
    try {
        const auto beitritt = Kern::code(code);
        if (!beitritt) throw TFFehler(QStringLiteral("Der Beitrittscode ist ungültig."));
        // A typed code wins; only without one may the job fetch a code itself.
        const std::optional<QString> token = beitritt->isEmpty() ? werkzeugToken : std::nullopt;
        const QString art = feld<QString>(geraet, QStringLiteral("art")).value_or(QString());
        if (art == QLatin1String("sd") || art == QLatin1String("sd_wlan")) {
            if (!medium) throw TFFehler(QStringLiteral("Keine SD-Karte gewählt."));
            const std::optional<WlanDaten> zugang = art == QLatin1String("sd")
                                                        ? std::nullopt
                                                        : std::optional(wlan.value_or(WlanDaten{}));
            sdAuftrag(stand, geraet, basis, *medium, auchVirtuell, *beitritt, zugang, token, takt);
        } else if (art == QLatin1String("lyra") && werkszustand) {
            lyraWerkszustand(stand, geraet, liste, basis, takt);
        } else if (art == QLatin1String("lyra")) {
            lyraAuftrag(stand, geraet, liste, basis, *beitritt, token, takt);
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
