#include "app/app.h"
#include "update/update.h"

#include <QCoreApplication>

// A run of the model: a job or a self-update on a thread of its own, its
// status followed by the timer until it has ended.

namespace {

// Queues `block` on the main thread. The application, not the model, is the
// receiver: a model gone meanwhile is seen through the block's QPointer.
template <typename F> void aufHauptfaden(F block) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

void neuStartenNachher(const QString& app) {
    // The result stays in sight for a moment before the new version takes over.
    aufHauptfaden([app] {
        QTimer::singleShot(1200, qApp, [app] {
            Kern::neuStarten(app);
            QCoreApplication::quit();
        });
    });
}

// Before cards are erased: each by the line the card list shows.
Frage kartenFrage(const QList<Medium>& karten, const QString& geraet) {
    QStringList namen;
    for (const Medium& m : karten)
        namen << QStringLiteral("„%1“").arg(m.anzeige);
    const QString welche = namen.size() < 2
                               ? namen.value(0)
                               : namen.mid(0, namen.size() - 1).join(QStringLiteral(", ")) +
                                     QStringLiteral(" und ") + namen.last();
    return {namen.size() < 2 ? QStringLiteral("Karte löschen?")
                             : QStringLiteral("%1 Karten löschen?").arg(namen.size()),
            QStringLiteral("Alles auf %1 wird gelöscht und durch das Image für %2 ersetzt.")
                .arg(welche, geraet),
            {QStringLiteral("Löschen und beschreiben"), QStringLiteral("Abbrechen")}};
}

} // namespace

void Modell::laufStarten(const QString& schritt, std::function<void(Stand&)> arbeit,
                         const std::optional<QString>& token) {
    if (faden.joinable()) faden.join();
    const Sammler b(*this);
    stand = std::make_shared<Stand>();
    fadenEnde = std::make_shared<std::atomic_bool>(false);
    laufToken = token;
    setzeLaeuft(true);
    setzeErgebnis(std::nullopt);
    setzeFehler(std::nullopt);
    setzeKarten({});
    setzeProtokoll({});
    setzeSchritt(schritt);
    setzeText(QString());
    setzeProzent(-1);
    faden = std::thread([s = stand, ende = fadenEnde, arbeit = std::move(arbeit)] {
        arbeit(*s);
        ende->store(true);
    });
}

void Modell::ticken() {
    ++zaehler_;
    if (!stand) {
        if (zaehler_ % 7 == 0) medienSuchen();
        return;
    }
    const Sammler b(*this);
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
    ausgangUebernehmen(bild);
    // A job that met a revoked token ends the connection as the check does;
    // the job's own sentence stays in sight.
    if (bild.fehler && widerrufen(*bild.fehler) && laufToken && laufToken == werkzeugToken_)
        verbindungVergessen();
    laufToken.reset();
    // A typed code belongs to the box whose card it went onto: once the
    // card is proven with it, the field is emptied, so that the next card
    // never gets it unasked. A failed card keeps it, for another try.
    if (!laufCode.isEmpty() && bild.ergebnis) {
        try {
            const auto wann = Kern::codeGeschrieben(laufCode);
            if (wann && wann->toSecsSinceEpoch() >= laufBeginn) setzeCode(QString());
        } catch (const std::exception&) {
            // An unreadable record keeps the code; the next start says why.
        }
    }
    laufCode.clear();
    // The job's cards are written or were refused; a card found from now on
    // may be a fresh one under the same name in the same reader, and is
    // never chosen because a card before it was.
    kartenVergessen();
    medienSuchen();
    // A technician may have turned to other work during a long write.
    if (aufmerken) aufmerken();
}

void Modell::ausgangUebernehmen(const StandBild& bild) {
    const Sammler b(*this);
    setzeLaeuft(false);
    setzeErgebnis(bild.ergebnis);
    setzeFehler(bild.fehler);
    setzeKarten(bild.karten);
    if (bild.ergebnis) {
        setzeSchritt(bild.ergebnis->titel);
        setzeText(QString());
    } else if (bild.fehler) {
        setzeSchritt(QStringLiteral("Nicht fertig geworden"));
        setzeText(QString());
    } else {
        if (!bild.schritt.isEmpty()) setzeSchritt(bild.schritt);
        setzeText(bild.text);
    }
    setzeProzent(-1);
}

Auftrag Modell::auftragFuerStart() const {
    return Auftrag{
        .geraet = *geraet(),
        .liste = *manifest_,
        .basis = basis_,
        // A reset left chosen on a Lyra never reaches an SD job.
        .modus = lyraWerks() ? Auftragsmodus::werkszustand : Auftragsmodus::einrichten,
        .medien = istSd() ? auswahl() : QList<Medium>{},
        .auchVirtuell = auchVirtuell_,
        .code = werkszustand_ ? QString() : code_,
        .wlan = brauchtWlan() ? std::optional(WlanDaten{wlanName_, wlanPasswort_}) : std::nullopt,
        // Whether the token or a typed code counts is the dispatcher's rule.
        .werkzeugToken = werkzeugToken_,
        .takt = auftragsTakt,
        // The app knows its cards already: decoding starts with the job.
        .vorlauf = nullptr,
    };
}

bool Modell::codeFreigeben() {
    const auto sauber = Kern::code(code_);
    if (!istSd() || !sauber || sauber->isEmpty()) return true;
    std::optional<QDateTime> wann;
    try {
        wann = Kern::codeGeschrieben(*sauber);
    } catch (const std::exception& e) {
        const Sammler b(*this);
        setzeErgebnis(std::nullopt);
        setzeKarten({});
        setzeFehler(fehlerText(e));
        setzeSchritt(QStringLiteral("Nicht gestartet"));
        return false;
    }
    if (!wann) return true;
    const Frage frage{
        Kern::schonGeschrieben(*wann) + QStringLiteral(" Noch einmal schreiben?"),
        QStringLiteral("Ein Beitrittscode gilt nur für eine Box. Noch einmal nur für eine "
                       "verlorene oder kaputte Karte derselben Box schreiben."),
        {QStringLiteral("Noch einmal schreiben"), QStringLiteral("Abbrechen")},
        1};
    return fragen(frage) == 0;
}

void Modell::start() {
    if (!kannStarten() || !geraet() || !manifest_) return;
    if (!codeFreigeben()) return;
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
        if (fragen(kartenFrage(auswahl(), name)) != 0) return;
    }
    // The question's event loop kept the model running: the card list may
    // have changed while it was open.
    if (!kannStarten()) return;
    const Auftrag auftrag = auftragFuerStart();
    laufCode = istSd() ? Kern::code(auftrag.code).value_or(QString()) : QString();
    laufBeginn = QDateTime::currentSecsSinceEpoch();
    laufStarten(
        QStringLiteral("Wird gestartet"),
        [auftrag, hinweis = wachHinweisGegeben](Stand& s) {
            Kern::auftragWach(s, auftrag, *hinweis);
        },
        auftrag.werkzeugToken);
}

void Modell::abbrechen() {
    if (stand) stand->setzeAbbruch(true);
}

void Modell::erneuern() {
    if (laeuft_ || !manifest_ || !neueFassung()) return;
    const Kern::EigeneApp eigen = Kern::eigeneApp();
    if (eigen.grund) {
        const Sammler b(*this);
        setzeErgebnis(std::nullopt);
        setzeKarten({});
        setzeFehler(eigen.grund);
        setzeSchritt(QStringLiteral("Nicht aktualisiert"));
        return;
    }
    const Frage frage{
        QStringLiteral("Auf Fassung %1 aktualisieren?").arg(*neueFassung()),
        QStringLiteral("Das Werkzeug lädt die neue Fassung, prüft sie und startet danach neu."),
        {QStringLiteral("Aktualisieren"), QStringLiteral("Abbrechen")}};
    if (fragen(frage) != 0) return;
    laufStarten(QStringLiteral("Neue Fassung wird geladen"),
                [liste = *manifest_, basis = basis_](Stand& s) {
                    try {
                        const QString app = Kern::selbstErneuern(s, liste, basis);
                        s.setzeFertig(true);
                        neuStartenNachher(app);
                    } catch (const std::exception& e) {
                        s.setzeFehler(fehlerText(e));
                        s.log(QStringLiteral("FEHLER: ") + fehlerText(e));
                        s.setzeFertig(true);
                    }
                });
}
