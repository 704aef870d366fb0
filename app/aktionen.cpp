#include "app/app.h"
#include "platform/plattform.h"
#include "update/update.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

namespace {

// Runs `arbeit` on the shared worker pool.
template <typename F> void imHintergrund(F arbeit) {
    QThreadPool::globalInstance()->start(std::move(arbeit));
}

// Queues `block` on the main thread. The application, not the model, is the
// receiver: a model gone meanwhile is seen through the block's QPointer.
template <typename F> void aufHauptfaden(F block) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

const QString TRENN_TEXT = QStringLiteral("nicht mehr mit dem Dashboard verbunden");

} // namespace

void Modell::starten() {
    if (takt) takt->deleteLater();
    takt = new QTimer(this);
    takt->setInterval(taktMs);
    connect(takt, &QTimer::timeout, this, &Modell::ticken);
    takt->start();
    laden();
}

void Modell::ticken() {
    ++zaehler_;
    if (!stand) {
        if (zaehler_ % 7 == 0) medienSuchen();
        return;
    }
    const StandBild bild = stand->lesen();
    if (!bild.schritt.isEmpty()) setzeSchritt(bild.schritt);
    setzeText(bild.text);
    setzeProzent(bild.prozent);
    setzeProtokoll(bild.protokoll);
    // The end shows once the job's thread has let go of what it held.
    if (bild.fertig && fadenEnde && fadenEnde->load()) laufBeenden(bild);
}

void Modell::laufBeenden(const StandBild& bild) {
    if (faden.joinable()) faden.join();
    stand.reset();
    fadenEnde.reset();
    setzeLaeuft(false);
    setzeErgebnis(bild.ergebnis);
    setzeFehler(bild.fehler);
    if (bild.ergebnis) {
        setzeSchritt(bild.ergebnis->titel);
        setzeText(QString());
    } else if (bild.fehler) {
        setzeSchritt(QStringLiteral("Nicht fertig geworden"));
        setzeText(QString());
    }
    setzeProzent(-1);
    setzeMedien({});
    medienSuchen();
}

void Modell::laden() {
    setzeLadeFehler(std::nullopt);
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
                if (selbst) selbst->listeUebernehmen(liste);
            });
        } catch (const std::exception& e) {
            const QString text = fehlerText(e);
            aufHauptfaden([selbst, text] {
                if (selbst) selbst->setzeLadeFehler(text);
            });
        }
    });
}

void Modell::listeUebernehmen(const Kern::Geraeteliste& liste) {
    setzeManifest(liste.liste);
    setzeBasis(liste.basis);
    medienSuchen();
}

void Modell::medienSuchen() {
    if (!istSd() || laeuft_ || suchtMedien) return;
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
            if (selbst) selbst->medienUebernehmen(liste);
        });
    });
}

void Modell::medienUebernehmen(const QList<Medium>& liste) {
    suchtMedien = false;
    if (liste == medien_) return;
    setzeMedien(liste);
    if (medium()) return;
    setzeMediumID(liste.size() == 1 ? std::optional(liste.first().kennung) : std::nullopt);
}

void Modell::waehlen(int index) {
    if (laeuft_) return;
    setzeGeraetIndex(index);
    setzeWerkszustand(false);
    setzeErgebnis(std::nullopt);
    setzeFehler(std::nullopt);
    setzeSchritt(QStringLiteral("Bereit"));
    setzeText(QString());
    setzeMedien({});
    setzeMediumID(std::nullopt);
    medienSuchen();
}

void Modell::laufBeginnen(const QString& schritt) {
    setzeLaeuft(true);
    setzeErgebnis(std::nullopt);
    setzeFehler(std::nullopt);
    setzeProtokoll({});
    setzeSchritt(schritt);
    setzeText(QString());
    setzeProzent(-1);
}

void Modell::start() {
    if (!kannStarten() || !geraet() || !manifest_) return;
    if (lyraWerks()) {
        const Frage frage{
            QStringLiteral("Lyra auf Werkszustand zurücksetzen?"),
            QStringLiteral("Alles auf der Lyra wird gelöscht, auch eine Installation als Plexon. "
                           "Danach ist wieder das Werks-Image von Luckfox drauf."),
            {QStringLiteral("Zurücksetzen"), QStringLiteral("Abbrechen")}};
        if (fragen(frage) != 0) return;
    } else if (istSd()) {
        const QString name = Kern::feld<QString>(*geraet(), QStringLiteral("name"))
                                 .value_or(QStringLiteral("die Box"));
        const Frage frage{
            QStringLiteral("Karte löschen?"),
            QStringLiteral("Alles auf „%1“ wird gelöscht und durch das Image für %2 ersetzt.")
                .arg(medium()->anzeige, name),
            {QStringLiteral("Löschen und beschreiben"), QStringLiteral("Abbrechen")}};
        if (fragen(frage) != 0) return;
    }
    // The question's event loop kept the model running: the card list may
    // have changed while it was open.
    if (!kannStarten()) return;

    Auftrag auftrag;
    auftrag.geraet = *geraet();
    auftrag.liste = *manifest_;
    auftrag.basis = basis_;
    if (istSd()) auftrag.medium = medium();
    auftrag.code = werkszustand_ ? QString() : code_;
    auftrag.auchVirtuell = auchVirtuell_;
    auftrag.werkszustand = lyraWerks();
    if (brauchtWlan()) auftrag.wlan = WlanDaten{wlanName_, wlanPasswort_};
    // A typed join code always wins over the dashboard connection.
    const auto sauber = Kern::code(code_);
    if (!lyraWerks() && (!sauber || sauber->isEmpty())) auftrag.werkzeugToken = werkzeugToken_;
    auftrag.takt = auftragsTakt;

    if (faden.joinable()) faden.join();
    stand = std::make_shared<Stand>();
    fadenEnde = std::make_shared<std::atomic_bool>(false);
    laufBeginnen(QStringLiteral("Wird gestartet"));
    faden = std::thread([s = stand, ende = fadenEnde, hinweis = wachHinweisGegeben, auftrag] {
        {
            const Plattform::Wachhaltung wach(
                QStringLiteral("Torvi Flash richtet eine SD-Karte oder eine Lyra ein."));
            if (!wach.aktiv() && !hinweis->exchange(true))
                s->log(QStringLiteral("Der Ruhezustand lässt sich hier nicht verhindern (%1). "
                                      "Bitte den Rechner bis zum Ende des Auftrags wach halten.")
                           .arg(wach.grund().isEmpty() ? QStringLiteral("kein Dienst dafür")
                                                       : wach.grund()));
            Kern::auftrag(*s, auftrag);
        }
        ende->store(true);
    });
}

void Modell::abbrechen() {
    if (stand) stand->setzeAbbruch(true);
}

void Modell::erneuern() {
    if (laeuft_ || !manifest_ || !neueFassung()) return;
    const Kern::EigeneApp eigen = Kern::eigeneApp();
    if (eigen.grund) {
        setzeErgebnis(std::nullopt);
        setzeFehler(eigen.grund);
        setzeSchritt(QStringLiteral("Nicht aktualisiert"));
        return;
    }
    const Frage frage{
        QStringLiteral("Auf Fassung %1 aktualisieren?").arg(*neueFassung()),
        QStringLiteral("Das Werkzeug lädt die neue Fassung, prüft sie und startet danach neu."),
        {QStringLiteral("Aktualisieren"), QStringLiteral("Abbrechen")}};
    if (fragen(frage) != 0) return;

    if (faden.joinable()) faden.join();
    stand = std::make_shared<Stand>();
    fadenEnde = std::make_shared<std::atomic_bool>(false);
    laufBeginnen(QStringLiteral("Neue Fassung wird geladen"));
    faden = std::thread([s = stand, ende = fadenEnde, liste = *manifest_, basis = basis_] {
        try {
            const QString app = Kern::selbstErneuern(*s, liste, basis);
            s->setzeFertig(true);
            // The result stays in sight for a moment before the new version takes over.
            aufHauptfaden([app] {
                QTimer::singleShot(1200, qApp, [app] {
                    Kern::neuStarten(app);
                    QCoreApplication::quit();
                });
            });
        } catch (const std::exception& e) {
            s->setzeFehler(fehlerText(e));
            s->log(QStringLiteral("FEHLER: ") + fehlerText(e));
            s->setzeFertig(true);
        }
        ende->store(true);
    });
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

void Modell::pruefungBeenden(const QString& t, const std::optional<QJsonObject>& daten,
                             const QString& fehler) {
    prueft = false;
    // An answer after a disconnect or a new pairing is dropped.
    if (werkzeugToken_ != t) return;
    if (daten) {
        const auto b = Kern::feld<QString>(*daten, QStringLiteral("betrieb"));
        if (!b) return;
        setzeBetrieb(b);
        Kern::verbindungSpeichern(t, b);
        return;
    }
    // Only the dashboard's own rejection ends the connection; no network or
    // server trouble leaves it as it is.
    if (!fehler.contains(TRENN_TEXT)) return;
    Kern::verbindungLoeschen();
    setzeWerkzeugToken(std::nullopt);
    setzeBetrieb(std::nullopt);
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
    Kern::verbindungLoeschen();
    setzeWerkzeugToken(std::nullopt);
    setzeBetrieb(std::nullopt);
}
