#include "app/app.h"
#include "tests/app/bildschirmlos.h"
#include "tests/support/dashboard/attrappe.h"
#include "tests/support/datenordner.h"
#include "tests/support/mitschnitt.h"
#include "tests/support/testdaten.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

namespace {

// Compared character for character, including the single ellipsis sign, both after the start and
// after polls that change nothing.
const QString WARTE = QStringLiteral("Warte auf die Bestätigung im Dashboard …");

// Counts only polls, told apart by the end of the path, so the start request never adds to the
// number. The bool from endsWith adds 0 or 1.
int abfragen(const DashboardAttrappe& d) {
    int n = 0;
    for (const auto& a : d.anfragen())
        n += a.pfad.endsWith("/abfrage");
    return n;
}

} // namespace

// The pairing sheet's controller against the dashboard double.
class TestPaarung : public QObject {
    Q_OBJECT

    QTemporaryDir einstellungen;
    DashboardAttrappe dashboard;
    // Members are destroyed in reverse order, so p goes before the Modell it was built on and the
    // folder goes last, as in cleanup().
    std::unique_ptr<Datenordner> daten;
    std::unique_ptr<Modell> m;
    std::unique_ptr<Paarung> p;
    // Every URL the controller wanted to open, in order; no real browser starts.
    QList<QUrl> geoeffnet;

    // A sheet that has asked for its code.
    bool angefordert() {
        p = std::make_unique<Paarung>(*m);
        // Must be set before anfordern(), because the answer to the start request already opens
        // the page. The comma expression records the URL and then returns true, so the controller
        // sees a successful opening.
        p->oeffner = [this](const QUrl& url) { return geoeffnet.append(url), true; };
        QSignalSpy spy(p.get(), &Paarung::geaendert);
        p->anfordern();
        // True means only that a change was signalled within ten seconds, not that the start
        // succeeded: startScheitert() gets true for an HTTP 500 as well.
        return spy.wait(10000);
    }

  private slots:
    void initTestCase() {
        QVERIFY(einstellungen.isValid());
        // setPath affects only QSettings objects created later, so it runs once here, before
        // init() builds the first Modell. If a check in this function fails, Qt Test runs none of
        // the tests.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, einstellungen.path());
        QVERIFY(dashboard.alsWerkzeugApi());
    }

    void init() {
        daten = std::make_unique<Datenordner>();
        dashboard.zuruecksetzen();
        m = std::make_unique<Modell>(false);
        // Starts as open so that schliessenHoertAufZuFragen() can see schliessen() turn it off.
        m->setzeVerbindenOffen(true);
        geoeffnet.clear();
    }

    void cleanup() {
        // Dependents go first: the controller refers to the Modell. Qt Test calls this after a
        // failed test too, so the next one still starts clean.
        p.reset();
        m.reset();
        daten.reset();
    }

    // Uses its own controller and never calls anfordern(), so this is the state before any
    // request. An interval of 0 means that no polling is scheduled.
    void anfangszustand() {
        Paarung frisch(*m);
        QCOMPARE(frisch.code(), QStringLiteral("…"));
        QCOMPARE(frisch.status(), QStringLiteral("Code wird angefordert …"));
        QCOMPARE(frisch.statusFarbe(), Farbe::dunkel());
        QVERIFY(!frisch.fertig() && !frisch.adresse() && frisch.intervallMs() == 0);
    }

    // The server gives seconds, the controller keeps milliseconds. Values are held between 2 and
    // 30 seconds, so 1 becomes 2000 and 60 becomes 30000. A missing or non-numeric value falls
    // back to 5 seconds; the string "3" is not converted. Fractions survive: 2.5 gives 2500.
    void anfordernOeffnetDenBrowser_data() {
        QTest::addColumn<QJsonValue>("intervall");
        QTest::addColumn<int>("ms");
        QTest::newRow("1 wird 2") << QJsonValue(1) << 2000;
        QTest::newRow("60 wird 30") << QJsonValue(60) << 30000;
        QTest::newRow("fehlt: 5") << QJsonValue(QJsonValue::Undefined) << 5000;
        QTest::newRow("keine Zahl: 5") << QJsonValue("3") << 5000;
        QTest::newRow("2,5 bleibt") << QJsonValue(2.5) << 2500;
    }

    void anfordernOeffnetDenBrowser() {
        QFETCH(QJsonValue, intervall);
        // Has to precede angefordert(), since the interval arrives with the start answer.
        dashboard.intervallSetzen(intervall);
        QVERIFY(angefordert());
        const QString code = dashboard.benutzerCodes().value(0);
        QCOMPARE(p->code(), code);
        QCOMPARE(p->status(), WARTE);
        QCOMPARE(p->statusFarbe(), Farbe::dunkel());
        // Compares the whole list, so a second opening would fail too. The address already carries
        // the code in its query.
        QCOMPARE(geoeffnet, QList<QUrl>{QUrl(dashboard.adresse("/verbinden?code=" + code))});
        QTEST(p->intervallMs(), "ms");
        // The first recorded request is the start request, because init() has reset the double.
        // value(0) yields an empty entry instead of crashing if none arrived.
        const QJsonObject anfrage =
            QJsonDocument::fromJson(dashboard.anfragen().value(0).koerper).object();
        QCOMPARE(anfrage.value("name").toString(), Paarung::werkzeugName());
        QVERIFY(Paarung::werkzeugName().startsWith(QStringLiteral("Torvi Flash 1.5.3 · Mac · ")));
    }

    // The HTML body is ignored and the message names the HTTP status. The dash sets a failed start
    // apart from "…" for a pending one and "?" for an answer without a code. With the interval at
    // 0 no poll follows.
    void startScheitert() {
        dashboard.vorgeben("start", {500, "<html>kaputt</html>", "text/html"});
        QVERIFY(angefordert());
        QCOMPARE(p->code(), QStringLiteral("–"));
        QCOMPARE(p->status(), QStringLiteral("Antwort des Servers: HTTP 500"));
        QCOMPARE(p->statusFarbe(), Farbe::rot());
        QCOMPARE(p->intervallMs(), 0);
        QVERIFY(geoeffnet.isEmpty());
    }

    void startAntwortOhneFelder() {
        dashboard.vorgeben("start", {200, R"({"data":{"intervall":2}})"});
        QVERIFY(angefordert());
        QCOMPARE(p->code(), QStringLiteral("?"));
        QVERIFY(!p->adresse() && !p->geraeteToken());
        QVERIFY(geoeffnet.isEmpty());
        // The timer runs, but without a request token nothing is asked.
        QCOMPARE(p->intervallMs(), 2000);
        dashboard.anfragenLoeschen();
        // Called directly rather than by the timer: it must return without sending anything. The
        // 300 ms wait gives a request sent by mistake time to reach the double.
        p->abfragen();
        QVERIFY(!p->fragt());
        QTest::qWait(300);
        QCOMPARE(abfragen(dashboard), 0);
    }

    void verbunden_data() {
        QTest::addColumn<QString>("betrieb"); // null: none sent
        QTest::addColumn<QString>("nutzer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("zeile");
        QTest::newRow("mit Betrieb und Nutzer")
            << "Solar Huber"
            << "Anna"
            << "✔  Verbunden mit Solar Huber."
            << "Mit dem Dashboard verbunden: Solar Huber (Anna)";
        // Null strings mean the fields are absent. The sheet then uses general wording, while the
        // log line keeps its shape with "?" and empty brackets.
        QTest::newRow("ohne Betrieb") << QString() << QString() << "✔  Verbunden mit dem Dashboard."
                                      << "Mit dem Dashboard verbunden: ? ()";
    }

    void verbunden() {
        QFETCH(QString, betrieb);
        QFETCH(QString, nutzer);
        // Tests for null, not for empty, so an empty string in a row would still be sent as a
        // value.
        const auto optional = [](const QString& s) {
            return s.isNull() ? std::nullopt : std::optional(s);
        };
        // Starts before the pairing so that output from the pairing is covered by the token check
        // at the end as well.
        Mitschnitt ausgabe;
        QVERIFY(angefordert());
        // Confirmed before the first poll, so that a single poll is enough to finish.
        const auto token = dashboard.bestaetigen({}, optional(betrieb), optional(nutzer));
        QVERIFY(token);
        QSignalSpy spy(p.get(), &Paarung::geaendert);
        p->abfragen();
        QVERIFY(p->fragt());
        // fragt() is still true here, so this call must be dropped; the count of 1 below proves
        // it.
        p->abfragen(); // at most one poll in flight
        QVERIFY(spy.wait(10000));
        QCOMPARE(abfragen(dashboard), 1);
        QTEST(p->status(), "status");
        QCOMPARE(p->statusFarbe(), Farbe::gruen());
        QVERIFY(p->fertig() && !p->fragt());
        QCOMPARE(p->intervallMs(), 0);
        QCOMPARE(m->werkzeugToken(), *token);
        QCOMPARE(m->betrieb(), optional(betrieb));
        const auto gespeichert = Kern::verbindungLesen();
        QVERIFY(gespeichert);
        QCOMPARE(gespeichert->token, *token);
        // Only the owner may read or write the file, since it holds the token.
        QCOMPARE(Testdaten::modus(Kern::verbindungsDatei()), mode_t(0600));
        QFETCH(QString, zeile);
        QVERIFY(daten->protokoll().contains(zeile));

        // A job with the connection: the token is in no log line, not in the
        // log file and not on standard output.
        qputenv("TORVIFLASH_KONSOLE", "");
        m->listeUebernehmen(
            {QJsonObject{{"format", 1}, {"geraete", QJsonArray{QJsonObject{{"art", "lyra"}}}}},
             QStringLiteral("/srv")});
        m->taktMs = 20;
        m->starten();
        m->start();
        // This job is expected to fail. Waiting for fehler() as well matters, because laeuft()
        // alone is also false for a job that has not begun.
        QTRY_VERIFY_WITH_TIMEOUT(!m->laeuft() && m->fehler(), 20000);
        // The environment belongs to the whole process, so the variable must be gone before later
        // tests run.
        qunsetenv("TORVIFLASH_KONSOLE");
        // Guards the checks that follow: an empty log would contain no token either. The search
        // for "FEHLER: " does the same for standard output.
        QVERIFY(!m->protokoll().isEmpty());
        QVERIFY(!m->protokoll().join('\n').contains(*token));
        QVERIFY(!daten->protokoll().contains(*token));
        const QByteArray aus = ausgabe.text();
        QVERIFY(aus.contains("FEHLER: "));
        QVERIFY(!aus.contains(token->toUtf8()));
    }

    // A confirmation without a token counts as a failure: polling stops, and neither the model nor
    // the connection file takes anything over, even though a betrieb was sent.
    void verbundenOhneSchluessel() {
        QVERIFY(angefordert());
        dashboard.vorgeben("abfrage", {200, R"({"data":{"status":"verbunden","betrieb":"X"}})"});
        QSignalSpy spy(p.get(), &Paarung::geaendert);
        p->abfragen();
        QVERIFY(spy.wait(10000));
        QCOMPARE(p->status(), QStringLiteral("Der Server hat die Verbindung bestätigt, aber keinen "
                                             "Schlüssel geschickt. Bitte neu verbinden."));
        QCOMPARE(p->statusFarbe(), Farbe::rot());
        QCOMPARE(p->intervallMs(), 0);
        QVERIFY(!p->fertig() && !m->werkzeugToken() && !Kern::verbindungLesen());
    }

    void endetOhneVerbindung_data() {
        QTest::addColumn<QString>("ende");
        QTest::addColumn<QString>("status");
        QTest::newRow("abgelehnt")
            << "abgelehnt"
            << "Im Dashboard abgelehnt. Fenster schließen und neu versuchen.";
        QTest::newRow("abgelaufen") << "abgelaufen"
                                    << "Der Code ist abgelaufen (10 Minuten). Fenster schließen "
                                       "und neu versuchen.";
    }

    void endetOhneVerbindung() {
        QFETCH(QString, ende);
        // The shortest interval the controller accepts, which keeps the waits below short.
        dashboard.intervallSetzen(2);
        QVERIFY(angefordert());
        QVERIFY(ende == "abgelehnt" ? dashboard.ablehnen() : dashboard.ablaufenLassen());
        // The timer itself polls.
        QTRY_VERIFY_WITH_TIMEOUT(p->intervallMs() == 0, 10000);
        QTEST(p->status(), "status");
        QCOMPARE(p->statusFarbe(), Farbe::rot());
        QVERIFY(!m->werkzeugToken() && !Kern::verbindungLesen());
        // No further ticks.
        const int gefragt = abfragen(dashboard);
        // Longer than one interval of 2000 ms, so a timer still running would have polled at least
        // once more.
        QTest::qWait(2500);
        QCOMPARE(abfragen(dashboard), gefragt);
    }

    void warteUndUnsinnAendernNichts_data() {
        QTest::addColumn<QByteArray>("koerper");
        QTest::addColumn<int>("status");
        // Status 0 means that no answer is prescribed and the double replies by itself that it is
        // waiting.
        QTest::newRow("wartet") << QByteArray() << 0;
        QTest::newRow("Unsinn") << QByteArray("{\"data\": nein") << 200;
        QTest::newRow("Serverfehler") << QByteArray("<html/>") << 502;
        QTest::newRow("status keine Zeichenkette") << QByteArray(R"({"data":{"status":1}})") << 200;
    }

    // A useless answer must not end the pairing. geaendert still fires, which the wait relies on,
    // and fragt() is false again so that the next tick can ask.
    void warteUndUnsinnAendernNichts() {
        QFETCH(QByteArray, koerper);
        QFETCH(int, status);
        QVERIFY(angefordert());
        if (status) dashboard.vorgeben("abfrage", {status, koerper});
        QSignalSpy spy(p.get(), &Paarung::geaendert);
        p->abfragen();
        QVERIFY(spy.wait(10000));
        QCOMPARE(p->status(), WARTE);
        QVERIFY(p->intervallMs() > 0 && !p->fragt() && !p->fertig());
    }

    void schliessenHoertAufZuFragen() {
        dashboard.intervallSetzen(2);
        QVERIFY(angefordert());
        p->schliessen();
        QVERIFY(!m->verbindenOffen());
        QCOMPARE(p->intervallMs(), 0);
        // Outlasts the first tick, due after 2000 ms, so a count of 0 shows that closing stopped
        // the timer.
        QTest::qWait(2500);
        QCOMPARE(abfragen(dashboard), 0);
    }

    void antwortNachDemSchliessenWirdGespeichert() {
        QVERIFY(angefordert());
        const QString token = dashboard.tokenAnlegen();
        dashboard.vorgeben(
            "abfrage", {200,
                        QJsonDocument(QJsonObject{{"data", QJsonObject{{"status", "verbunden"},
                                                                       {"werkzeug_token", token},
                                                                       {"betrieb", "Spät GmbH"}}}})
                            .toJson(),
                        "application/json", 600});
        p->abfragen();
        // No event loop runs between sending the poll and destroying the controller, so the answer
        // can only be handled once p is gone. Saving must therefore not depend on the controller
        // being alive.
        p->schliessen();
        p.reset(); // the sheet is gone
        // Watches the model, as there is no controller left whose signal could be awaited.
        QTRY_COMPARE_WITH_TIMEOUT(m->werkzeugToken(), token, 10000);
        QCOMPARE(m->betrieb(), QStringLiteral("Spät GmbH"));
        QCOMPARE(Kern::verbindungLesen()->token, token);
        QVERIFY(daten->protokoll().contains("Mit dem Dashboard verbunden: Spät GmbH ()"));
    }

    // Only a web page is opened or named: whatever else the dashboard sends
    // as its address counts as none.
    void nurWebAdressen_data() {
        QTest::addColumn<QString>("adresse");
        QTest::addColumn<bool>("gilt");
        const QString hier = dashboard.adresse("/verbinden?code=AB-CD");
        QTest::newRow("http wie die Werkzeug-API") << hier << true;
        QTest::newRow("https") << "https://dashboard.example/verbinden?code=AB-CD" << true;
        // The scheme is compared without regard to case. The rows further down show that a scheme
        // alone is not enough: an address without a host is refused.
        QTest::newRow("HTTPS gross") << "HTTPS://dashboard.example/v" << true;
        QTest::newRow("Programm") << "file:///usr/bin/xterm" << false;
        QTest::newRow("Datei") << "file:///etc/passwd" << false;
        QTest::newRow("Freigabe") << "smb://server/freigabe" << false;
        QTest::newRow("Skript") << "javascript:alert(1)" << false;
        QTest::newRow("ohne Rechner") << "https:///verbinden" << false;
        QTest::newRow("ohne Schema") << "dashboard.example/verbinden" << false;
        QTest::newRow("kaputt") << "::kaputt" << false;
    }

    void nurWebAdressen() {
        QFETCH(QString, adresse);
        QFETCH(bool, gilt);
        dashboard.vorgeben(
            "start",
            {200, QJsonDocument(QJsonObject{{"data", QJsonObject{{"benutzer_code", "AB-CD"},
                                                                 {"adresse", adresse},
                                                                 {"geraete_token", "t1"}}}})
                      .toJson()});
        QVERIFY(angefordert());
        // A refused address does not spoil the start: the code is still shown for typing in by
        // hand.
        QCOMPARE(p->code(), QStringLiteral("AB-CD"));
        QCOMPARE(p->adresse().has_value(), gilt);
        p->oeffnen();
        // An accepted address is opened twice, once when the start answer arrives and once by
        // oeffnen(). A refused one is opened neither time.
        QCOMPARE(geoeffnet.size(), gilt ? 2 : 0);
        if (gilt) QCOMPARE(geoeffnet.first(), QUrl(adresse));
    }

    // Plain http is a web page only where the tool API itself is plain http.
    void httpNurNebenHttpApi_data() {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("adresse");
        QTest::addColumn<bool>("gilt");
        const QString https = QStringLiteral("https://api.example/functions/v1/werkzeug/");
        const QString http = QStringLiteral("http://127.0.0.1:8080/functions/v1/werkzeug/");
        QTest::newRow("http neben https") << https << "http://dashboard.example/v" << false;
        QTest::newRow("https neben https") << https << "https://dashboard.example/v" << true;
        QTest::newRow("http neben http") << http << "http://127.0.0.1:8080/v" << true;
        QTest::newRow("Datei neben http") << http << "file:///etc/passwd" << false;
        // Without an API address there is no plain http to match, so http is refused.
        QTest::newRow("leere API") << QString() << "http://dashboard.example/v" << false;
    }

    void httpNurNebenHttpApi() {
        QFETCH(QString, api);
        QFETCH(QString, adresse);
        // webAdresse() is static and takes both addresses as arguments, so the rule is checked
        // without a request or a controller.
        QTEST(Paarung::webAdresse(adresse, api), "gilt");
    }
};

// The moc include has to follow the class, because Q_OBJECT is used in a .cpp file and the
// generated code needs the full definition.
BILDSCHIRMLOS_MAIN(TestPaarung)
#include "tst_paarung.moc"
