#include "app/app.h"
#include "app/hintergrund.h"

#include <QTimer>

void Modell::starten() {
    if (takt) takt->deleteLater();
    takt = new QTimer(this);
    takt->setInterval(taktMs);
    connect(takt, &QTimer::timeout, this, &Modell::ticken);
    takt->start();
    laden();
}

void Modell::laden() {
    const Sammler b(*this);
    setzeLadeFehler(std::nullopt);
    setzeLaedt(true);
    QPointer<Modell> selbst(this);
    imHintergrund([selbst, lebt = lebt] {
        if (!*lebt) return;
        try {
            const Kern::Geraeteliste liste = Kern::manifest();
            // A list from a local test source never cleans the cache.
            if (Kern::istNetz(liste.basis)) {
                try {
                    Kern::aufraeumen(liste.liste);
                } catch (const std::exception&) {
                }
            }
            aufHauptfaden([selbst] {
                if (selbst) selbst->verbindungPruefen();
            });
            aufHauptfaden([selbst, liste] {
                if (!selbst) return;
                const Sammler sammler(*selbst);
                selbst->setzeLaedt(false);
                selbst->listeUebernehmen(liste);
            });
        } catch (const std::exception& e) {
            const QString text = fehlerText(e);
            aufHauptfaden([selbst, text] {
                if (!selbst) return;
                const Sammler sammler(*selbst);
                selbst->setzeLaedt(false);
                selbst->ladeFehlerUebernehmen(text);
            });
        }
    });
}

void Modell::medienSuchen() {
    // Nothing is scanned before the model is started (the self-test's model
    // never is), nor while a run or another scan is on.
    if (!takt || !istSd() || laeuft_ || suchtMedien) return;
    const auto g = geraet();
    if (!g) return;
    suchtMedien = true;
    const double minGB = Kern::zahl(*g, QStringLiteral("min_gb"), 4);
    const double maxGB = Kern::zahl(*g, QStringLiteral("max_gb"), 128);
    const bool virtuell = auchVirtuell_;
    QPointer<Modell> selbst(this);
    imHintergrund([selbst, lebt = lebt, minGB, maxGB, virtuell] {
        if (!*lebt) return;
        const QList<Medium> liste = Kern::medien(minGB, maxGB, virtuell);
        aufHauptfaden([selbst, liste] {
            if (!selbst) return;
            selbst->suchtMedien = false;
            selbst->medienUebernehmen(liste);
        });
    });
}

void Modell::waehlen(int index) {
    if (laeuft_) return;
    const Sammler b(*this);
    setzeGeraetIndex(index);
    setzeWerkszustand(false);
    setzeErgebnis(std::nullopt);
    setzeFehler(std::nullopt);
    setzeKarten({});
    setzeSchritt(QStringLiteral("Bereit"));
    setzeText(QString());
    kartenVergessen();
    medienSuchen();
}

void Modell::verbindungPruefen() {
    // One check at a time: a silent dashboard must not pile up waiting
    // workers that the pool then waits for at exit.
    if (!werkzeugToken_ || prueft) return;
    prueft = true;
    const QString t = *werkzeugToken_;
    QPointer<Modell> selbst(this);
    imHintergrund([selbst, lebt = lebt, t] {
        if (!*lebt) return;
        std::optional<QJsonObject> daten;
        QString fehler;
        try {
            daten = Kern::werkzeugApi(QStringLiteral("pruefen"),
                                      {{QStringLiteral("werkzeug_token"), t}});
        } catch (const std::exception& e) {
            fehler = fehlerText(e);
        }
        aufHauptfaden([selbst, t, daten, fehler] {
            if (selbst) selbst->pruefungBeenden(t, daten, fehler);
        });
    });
}

bool Modell::widerrufen(const QString& fehler) {
    // The dashboard's own words for a token it no longer knows.
    return fehler.contains(QStringLiteral("nicht mehr mit dem Dashboard verbunden"));
}

void Modell::pruefungBeenden(const QString& t, const std::optional<QJsonObject>& daten,
                             const QString& fehler) {
    prueft = false;
    // An answer after a disconnect or a new pairing is dropped.
    if (werkzeugToken_ != t) return;
    const Sammler b(*this);
    if (daten) {
        const auto name = App::betrieb(Kern::feld<QString>(*daten, QStringLiteral("betrieb")));
        if (!name) return;
        setzeBetrieb(name);
        Kern::verbindungSpeichern(t, name);
        return;
    }
    // Only the dashboard's own rejection ends the connection; no network or
    // server trouble leaves it as it is.
    if (!widerrufen(fehler)) return;
    verbindungVergessen();
    setzeKarten({});
    setzeSchritt(QStringLiteral("Verbindung getrennt"));
    setzeFehler(
        QStringLiteral("Dieses Werkzeug wurde im Dashboard getrennt. Oben rechts neu verbinden."));
}

void Modell::trennen() {
    if (laeuft_ || !werkzeugToken_) return;
    const Frage frage{
        QStringLiteral("Verbindung trennen?"),
        QStringLiteral("Torvi Flash vergisst die Verbindung zu %1. Im Dashboard unter „Verbundene "
                       "Werkzeuge“ lässt sie sich auch dort entfernen.")
            .arg(App::betriebName(betrieb_)),
        {QStringLiteral("Trennen"), QStringLiteral("Abbrechen")}};
    if (fragen(frage) != 0) return;
    verbindungVergessen();
}
