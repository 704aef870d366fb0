/*
 * Checks the app's model without any window: what it derives from a device list, a code and a
 * dashboard connection, and how it behaves when loading, a token check or a job goes wrong. Tests
 * either hand a list straight in with `listeUebernehmen` or go through a real load from the source
 * folder with `geladen`. They share `u`, which holds that folder, the dashboard and the settings
 * and is renewed before each test. A connection has to be stored before the model is built,
 * because the model reads it on construction. Questions are answered by the `fragen` callback,
 * whose number picks the button, 0 being the first.
 */
#include "app/app.h"
#include "platform/plattform.h"
#include "tests/app/bildschirmlos.h"
#include "tests/app/modellumgebung.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

namespace {

// Used only where no answer from the dashboard is awaited; tests that let the token check run get
// theirs from `u.dashboard.tokenAnlegen`, so that the dashboard knows it.
const QString TOKEN = QStringLiteral("0123456789abcdef0123456789abcdef");

// The id is simply the kind, so two devices of one kind share an id. An empty `art` leaves the key
// out instead of storing an empty text.
QJsonObject geraet(const QString& art, const QString& name = QStringLiteral("Box")) {
    QJsonObject g{{"id", art}, {"name", name}};
    if (!art.isEmpty()) g.insert("art", art);
    return g;
}

// `geraete` is any JSON value, not just an array, so that malformed lists can be built too. Keys
// in `zusatz` are inserted last and would replace `format` or `geraete` if they had the same name.
QJsonObject liste(const QJsonValue& geraete, const QJsonObject& zusatz = {}) {
    QJsonObject l{{"format", 1}, {"geraete", geraete}};
    for (auto it = zusatz.begin(); it != zusatz.end(); ++it)
        l.insert(it.key(), it.value());
    return l;
}

// These sentences are written out here instead of being taken from the model, so new wording there
// has to be repeated here.
const QString HINWEIS_UNGUELTIG = QStringLiteral(
    "Ein Beitrittscode hat 10 Zeichen (Buchstaben und Ziffern, ohne I, O, 0 und 1).");
const QString HINWEIS_CODE =
    QStringLiteral("Beitrittscode aus dem Dashboard („Plexon hinzufügen“): Die Box hängt nach der "
                   "Installation gleich an ihrer Anlage.");
const QString HINWEIS_VERBINDEN =
    QStringLiteral("Ohne Beitrittscode muss Torvi Flash mit dem Dashboard verbunden sein (oben "
                   "rechts „Mit Dashboard verbinden“).");
// When the connection has no company name, or an empty one, the tests pass "deinem Betrieb", which
// is what the model is expected to put in its place.
QString hinweisOhneCode(const QString& betrieb) {
    return QStringLiteral("Ohne Code erscheint die Box bei %1 als „nicht zugewiesen“. Mit "
                          "Beitrittscode aus dem Dashboard hängt sie gleich an ihrer Anlage.")
        .arg(betrieb);
}

} // namespace

// The app model without cards: derived values, loading, odd device lists,
// the stored WLAN name, the dashboard connection check and a failing job.
class TestModell : public QObject {
    Q_OBJECT

    Modellumgebung u;

    bool geladen(Modell& m, const QJsonObject& l) { return u.geladen(m, l); }

  private slots:
    void initTestCase() { QVERIFY(u.einrichten()); }

    // Qt Test calls this before each data row as well, not just before each test function.
    // `tokenPruefung` depends on that: it waits for the dashboard's first request, which must come
    // from its own row.
    void init() { u.neu(); }

    // Runs after a failed check too, so `u.daten` is dropped even when a test stops halfway.
    void cleanup() { u.daten.reset(); }

    void frischesModell() {
        Modell m;
        QCOMPARE(m.schritt(), QStringLiteral("Bereit"));
        // -1 means there is no progress to show; the same value is expected again after a failed
        // job.
        QCOMPARE(m.prozent(), -1.0);
        QVERIFY(!m.kannStarten());
        QVERIFY(!m.auchVirtuell());
        QCOMPARE(m.fassungText(), QStringLiteral("Werkzeug 1.5.3 für Mac"));
        QCOMPARE(m.codeHinweis(), (Hinweis{HINWEIS_VERBINDEN, true}));
        QVERIFY(!m.manifest() && !m.werkzeugToken());
        QCOMPARE(m.zaehler(), 0); // nothing runs before `starten`
    }

    void abgeleiteteWerte_data() {
        QTest::addColumn<QString>("art");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("werks");
        QTest::addColumn<QString>("token"); // empty: not connected
        QTest::addColumn<QString>("betrieb");
        QTest::addColumn<QString>("wlanName");
        QTest::addColumn<bool>("codeReicht");
        QTest::addColumn<QString>("hinweis");
        QTest::addColumn<bool>("rot");
        QTest::addColumn<bool>("lyraWerks");
        QTest::addColumn<bool>("brauchtWlan");
        QTest::addColumn<bool>("kannStarten");
        // A null string, which differs from "": `abgeleiteteWerte` asks `isNull` for the company
        // and the WLAN name, so `keiner` means not given at all, while "" is passed on to the
        // model.
        const QString keiner;
        // Without blanks and dash and in capitals this is AB2CD3, the code other rows use. It has
        // to suffice although no dashboard is connected.
        QTest::newRow("Lyra, Code klein mit Strichen")
            << "lyra"
            << " ab2c-d3 " << false << keiner << keiner << keiner << true << HINWEIS_CODE << false
            << false << false << true;
        QTest::newRow("Lyra, ohne Code, nicht verbunden")
            << "lyra"
            << "" << false << keiner << keiner << keiner << false << HINWEIS_VERBINDEN << true
            << false << false << false;
        QTest::newRow("Lyra, ohne Code, verbunden mit Betrieb")
            << "lyra"
            << "" << false << TOKEN << "Solar Huber" << keiner << true
            << hinweisOhneCode("Solar Huber") << false << false << false << true;
        QTest::newRow("Lyra, ohne Code, verbunden ohne Betrieb")
            << "lyra"
            << "" << false << TOKEN << keiner << keiner << true << hinweisOhneCode("deinem Betrieb")
            << false << false << false << true;
        // The hint looks only at code and connection, not at the reset. It is therefore red here
        // although the start is allowed, so a red hint alone must not be taken as a blocked start.
        QTest::newRow("Lyra-Werkszustand braucht keinen Code")
            << "lyra"
            << "" << true << keiner << keiner << keiner << true << HINWEIS_VERBINDEN << true << true
            << false << true;
        QTest::newRow("Lyra-Werkszustand mit ungültigem Code")
            << "lyra"
            << "ABCDEI" << true << TOKEN << keiner << keiner << false << HINWEIS_UNGUELTIG << true
            << true << false << false;
        // Five characters remain without the dash, which is too few. The model must not fall back
        // on the connection and install the box as unassigned when somebody evidently meant to
        // give a code.
        QTest::newRow("ungültiger Code trotz Verbindung")
            << "lyra"
            << "AB2C-D" << false << TOKEN << keiner << keiner << false << HINWEIS_UNGUELTIG << true
            << false << false << false;
        // The code suffices and the hint is calm, but no card was reported, so the start stays
        // blocked.
        QTest::newRow("SD ohne Karte") << "sd"
                                       << "AB2CD3" << false << keiner << keiner << keiner << true
                                       << HINWEIS_CODE << false << false << false << false;
        // The reset choice is set but the device is no Lyra, so `lyraWerks` stays false and the
        // missing code counts again.
        QTest::newRow("Werkszustand bei SD zählt nicht")
            << "sd"
            << "" << true << keiner << keiner << keiner << false << HINWEIS_VERBINDEN << true
            << false << false << false;
        // The missing card alone would block this start, so `kannStarten` says nothing about the
        // WLAN name; the comparison with `wlanFehler` in `abgeleiteteWerte` covers that.
        QTest::newRow("SD mit WLAN, Name fehlt")
            << "sd_wlan"
            << "AB2CD3" << false << keiner << keiner << "" << true << HINWEIS_CODE << false << false
            << true << false;
        QTest::newRow("unbekannte Art startet nicht")
            << "kiste"
            << "AB2CD3" << false << keiner << keiner << keiner << true << HINWEIS_CODE << false
            << false << false << false;
    }

    void abgeleiteteWerte() {
        QFETCH(QString, art);
        QFETCH(QString, code);
        QFETCH(bool, werks);
        QFETCH(QString, token);
        QFETCH(QString, betrieb);
        QFETCH(QString, wlanName);
        Modell m;
        // `waehlen` is not called: the model starts at index 0, so the single device counts as
        // chosen once the list is in.
        m.listeUebernehmen({liste(QJsonArray{geraet(art)}), u.quelle.path()});
        m.setzeCode(code);
        m.setzeWerkszustand(werks);
        if (!token.isEmpty())
            m.verbindungUebernehmen(token,
                                    betrieb.isNull() ? std::nullopt : std::optional(betrieb));
        if (!wlanName.isNull()) m.setzeWlanName(wlanName);
        QTEST(m.codeReicht(), "codeReicht");
        QTEST(m.codeHinweis().text, "hinweis");
        QTEST(m.codeHinweis().rot, "rot");
        QTEST(m.lyraWerks(), "lyraWerks");
        QTEST(m.brauchtWlan(), "brauchtWlan");
        // No row supplies a usable WLAN name, so an error must exist exactly when the device needs
        // WLAN, and none may appear for the other kinds.
        QCOMPARE(m.wlanFehler().has_value(), m.brauchtWlan());
        QTEST(m.kannStarten(), "kannStarten");
    }

    // A readable date comes first and gives the same line for both kinds of source. Without one, a
    // local folder is labelled "Test" and a network address gets no second line, which the null
    // string in the last column stands for.
    void fassungText_data() {
        QTest::addColumn<QString>("basis");
        QTest::addColumn<QJsonValue>("stand");
        QTest::addColumn<QString>("zweiteZeile");
        QTest::newRow("Datum, Netz")
            << "https://updates.example/" << QJsonValue("2025-03-14") << "Geräteliste vom 14.03.25";
        QTest::newRow("Datum, lokal")
            << "/srv/liste" << QJsonValue("2025-03-14") << "Geräteliste vom 14.03.25";
        QTest::newRow("kein Datum, lokal")
            << "/srv/liste" << QJsonValue(QJsonValue::Undefined) << "Geräteliste vom Test";
        // Only the order year-month-day is read as a date. This one is treated as missing, not
        // shown as it stands.
        QTest::newRow("falsches Datum, lokal")
            << "/srv/liste" << QJsonValue("14.03.2025") << "Geräteliste vom Test";
        // A number is not turned into text, so even digits that look like a date yield no line.
        QTest::newRow("Datum als Zahl, Netz")
            << "https://updates.example/" << QJsonValue(20250314) << QString();
        // The address is on the same machine but still counts as network, because it is an http
        // address and not a path.
        QTest::newRow("kein Datum, Netz")
            << "http://127.0.0.1:1/" << QJsonValue(QJsonValue::Undefined) << QString();
    }

    void fassungText() {
        QFETCH(QString, basis);
        QFETCH(QJsonValue, stand);
        QFETCH(QString, zweiteZeile);
        QJsonObject zusatz;
        if (!stand.isUndefined()) zusatz.insert("stand", stand);
        Modell m;
        m.listeUebernehmen({liste(QJsonArray{geraet("lyra")}, zusatz), basis});
        QCOMPARE(m.fassungText(), QStringLiteral("Werkzeug 1.5.3 für Mac") +
                                      (zweiteZeile.isNull() ? QString() : "\n" + zweiteZeile));
    }

    // Ties the table above to a real load: the model takes the folder it read as its `basis`, and
    // a plain path without a date leads to the "Test" line.
    void fassungTextNachEchtemLaden() {
        Modell m;
        QVERIFY(geladen(m, liste(QJsonArray{geraet("lyra")})));
        QCOMPARE(m.basis(), u.quelle.path());
        QCOMPARE(m.fassungText(), QStringLiteral("Werkzeug 1.5.3 für Mac\nGeräteliste vom Test"));
    }

    void neueFassung_data() {
        QTest::addColumn<QJsonValue>("werkzeug");
        QTest::addColumn<QString>("neu"); // null: none
        QTest::newRow("fehlt") << QJsonValue(QJsonValue::Undefined) << QString();
        QTest::newRow("kein Wörterbuch") << QJsonValue("1.6") << QString();
        QTest::newRow("ohne Version") << QJsonValue(QJsonObject{{"datei", "x.dmg"}}) << QString();
        QTest::newRow("Version als Zahl") << QJsonValue(QJsonObject{{"version", 2}}) << QString();
        // Pieces are compared as numbers with the running 1.5.3. So 1.5.10 is newer because 10 is
        // more than 3, although as text it would sort before 1.5.3, and 2 already wins on its
        // first piece.
        for (const char* v : {"1.5.10", "1.6", "2", "1.5.4"})
            QTest::addRow("%s ist neuer", v) << QJsonValue(QJsonObject{{"version", v}}) << v;
        for (const char* v : {"1.5.3", "1.5.3.0", "1.5", "1.5.3-beta", "x.9", "1.4.99", ""})
            QTest::addRow("'%s' ist nicht neuer", v)
                << QJsonValue(QJsonObject{{"version", v}}) << QString();
        // 1.5.4-beta becomes 1.5.0 and is not offered, although 1.5.4 itself would be.
        QTest::newRow("Stücke mit Buchstaben zählen 0")
            << QJsonValue(QJsonObject{{"version", "1.5.4-beta"}}) << QString();
        // Without its empty pieces this is 1.6 and therefore newer. The model returns the text as
        // the list has it, not the tidied form.
        QTest::newRow("leere Stücke fallen weg")
            << QJsonValue(QJsonObject{{"version", "1..6."}}) << "1..6.";
    }

    void neueFassung() {
        QFETCH(QJsonValue, werkzeug);
        QFETCH(QString, neu);
        QJsonObject zusatz;
        if (!werkzeug.isUndefined()) zusatz.insert("werkzeug_mac", werkzeug);
        Modell m;
        m.listeUebernehmen({liste(QJsonArray{geraet("lyra")}, zusatz), u.quelle.path()});
        QCOMPARE(m.neueFassung(), neu.isNull() ? std::nullopt : std::optional(neu));
    }

    void erneuernSagtWarum() {
        Modell m;
        m.listeUebernehmen(
            {liste(QJsonArray{geraet("lyra")}, {{"werkzeug_mac", QJsonObject{{"version", "1.6"}}}}),
             u.quelle.path()});
        bool gefragt = false;
        // The comma expression notes the question and answers 0, the confirming button. A question
        // asked by mistake would thus show up in `gefragt`.
        m.fragen = [&](const Frage&) { return gefragt = true, 0; };
        m.erneuern();
        QCOMPARE(m.schritt(), QStringLiteral("Nicht aktualisiert"));
        // A test program runs from no app bundle, so it may not replace itself.
        QCOMPARE(m.fehler(), std::optional(QStringLiteral("Das Werkzeug läuft nicht als App.")));
        QVERIFY(!m.laeuft() && !gefragt);

        // Without a newer version the action does nothing.
        Modell ohne;
        ohne.listeUebernehmen({liste(QJsonArray{geraet("lyra")}), u.quelle.path()});
        ohne.erneuern();
        QCOMPARE(ohne.schritt(), QStringLiteral("Bereit"));
        QVERIFY(!ohne.fehler());
    }

    void seltsameGeraetelisten_data() {
        QTest::addColumn<QJsonValue>("geraete");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("anzahl");
        QTest::newRow("geraete ist kein Liste") << QJsonValue(QJsonObject{{"a", 1}}) << 0 << 0;
        QTest::newRow("geraete ist Text") << QJsonValue("sd") << 0 << 0;
        // One entry that is no object makes the whole list count as empty, including the good Lyra
        // before it.
        QTest::newRow("ein Eintrag ist kein Wörterbuch")
            << QJsonValue(QJsonArray{geraet("lyra"), 7}) << 0 << 0;
        QTest::newRow("Index hinter der Liste") << QJsonValue(QJsonArray{geraet("sd")}) << 5 << 1;
        QTest::newRow("negativer Index") << QJsonValue(QJsonArray{geraet("sd")}) << -1 << 1;
    }

    void seltsameGeraetelisten() {
        QFETCH(QJsonValue, geraete);
        QFETCH(int, index);
        Modell m;
        // A valid code rules out the code as the reason, so that the refused start is down to the
        // missing device.
        m.setzeCode(QStringLiteral("AB2CD3"));
        // The choice is made before the list arrives, so the model has to keep an index it cannot
        // check yet. With 5 or -1 for a single device, `geraet` must then return nothing instead
        // of reading outside the list.
        m.waehlen(index);
        m.listeUebernehmen({liste(geraete), u.quelle.path()});
        QTEST(int(m.geraete().size()), "anzahl");
        if (index < 0 || index >= m.geraete().size()) QVERIFY(!m.geraet());
        QVERIFY(!m.istSd() && !m.brauchtWlan() && !m.medium());
        QVERIFY(!m.kannStarten());
        // Both calls are made although `kannStarten` is false: the model itself has to withstand
        // them and may not rely on a disabled button.
        m.medienSuchen();
        bool gefragt = false;
        m.fragen = [&](const Frage&) { return gefragt = true, 0; };
        m.start();
        QVERIFY(!m.laeuft() && !gefragt);
        QCOMPARE(m.schritt(), QStringLiteral("Bereit"));
    }

    // The kind comes from `art`, compared exactly; anything else is unknown,
    // which wants neither a card nor WLAN and is no Lyra to reset.
    void geraeteart_data() {
        QTest::addColumn<QJsonValue>("art");
        QTest::addColumn<int>("erwartet");
        const int sd = int(Geraeteart::sd), sdWlan = int(Geraeteart::sdWlan),
                  lyra = int(Geraeteart::lyra), unbekannt = int(Geraeteart::unbekannt);
        QTest::newRow("sd") << QJsonValue("sd") << sd;
        QTest::newRow("sd_wlan") << QJsonValue("sd_wlan") << sdWlan;
        QTest::newRow("lyra") << QJsonValue("lyra") << lyra;
        QTest::newRow("groß geschrieben") << QJsonValue("SD") << unbekannt;
        QTest::newRow("mit Leerzeichen") << QJsonValue("lyra ") << unbekannt;
        QTest::newRow("neue Art") << QJsonValue("kiste") << unbekannt;
        QTest::newRow("leer") << QJsonValue("") << unbekannt;
        QTest::newRow("Zahl") << QJsonValue(3) << unbekannt;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << unbekannt;
        QTest::newRow("fehlt") << QJsonValue(QJsonValue::Undefined) << unbekannt;
    }

    void geraeteart() {
        QFETCH(QJsonValue, art);
        QFETCH(int, erwartet);
        QJsonObject eintrag{{"id", "x"}};
        if (!art.isUndefined()) eintrag.insert("art", art);
        const auto soll = Geraeteart(erwartet);
        QCOMPARE(Geraete::art(eintrag), soll);
        Modell m;
        m.listeUebernehmen({liste(QJsonArray{eintrag}), "/srv"});
        // With the reset chosen in each row, `lyraWerks` depends on the kind alone.
        m.setzeWerkszustand(true);
        // An unknown kind is still a value; the optional does not become empty because the list
        // contains something unfamiliar.
        QCOMPARE(m.art(), std::optional(soll));
        QCOMPARE(m.istSd(), soll == Geraeteart::sd || soll == Geraeteart::sdWlan);
        QCOMPARE(m.brauchtWlan(), soll == Geraeteart::sdWlan);
        QCOMPARE(m.lyraWerks(), soll == Geraeteart::lyra);
    }

    void kachelnOhneNamenUndArt() {
        Modell m;
        m.setzeCode(QStringLiteral("AB2CD3"));
        m.listeUebernehmen(
            {liste(QJsonArray{QJsonObject{}, QJsonObject{{"art", 3}, {"name", 4}}}), "/srv"});
        // Objects with missing or wrongly typed fields stay in the list, so both entries count.
        // That differs from an entry that is no object, which empties the list.
        QCOMPARE(m.geraete().size(), 2);
        for (int i : {0, 1}) {
            m.waehlen(i);
            QVERIFY(!m.istSd() && !m.brauchtWlan() && !m.lyraWerks());
            // Nothing to start: the window asks for a newer version instead.
            QVERIFY(!m.kannStarten());
        }
    }

    void kuerzereListeNachNeuemLaden() {
        Modell m;
        m.setzeCode(QStringLiteral("AB2CD3"));
        QVERIFY(geladen(m, liste(QJsonArray{geraet("lyra"), geraet("lyra", "Zweite")})));
        m.waehlen(1);
        QVERIFY(m.kannStarten());
        QVERIFY(geladen(m, liste(QJsonArray{geraet("sd")})));
        // The index stays at 1 although only index 0 exists now. If the model moved to the
        // remaining device, a start could hit one nobody chose.
        QCOMPARE(m.geraetIndex(), 1);
        QVERIFY(!m.geraet() && !m.kannStarten());
    }

    void ladeFehlerBleibtBeimAltenStand() {
        Modell m;
        const QJsonObject alt = liste(QJsonArray{geraet("lyra")});
        QVERIFY(geladen(m, alt));
        QFile::remove(u.quelle.filePath("manifest.json"));
        m.laden();
        // The wait runs the event loop, without which the result of the load would not reach the
        // model.
        QTRY_VERIFY_WITH_TIMEOUT(!m.laedt(), 10000);
        QVERIFY(m.ladeFehler() && m.ladeFehler()->startsWith(
                                      QStringLiteral("Der Update-Server ist nicht erreichbar")));
        QCOMPARE(m.manifest(), alt);
        // A new attempt clears the sentence at once.
        m.laden();
        // No events are handled between `laden` and this line, so `laden` itself has to clear the
        // old sentence and report loading. The manifest is still gone, and the sentence returns
        // afterwards.
        QVERIFY(!m.ladeFehler() && m.laedt());
        QTRY_VERIFY_WITH_TIMEOUT(m.ladeFehler(), 10000);
    }

    void wlanNameBleibtPasswortNicht() {
        {
            // The block destroys this model before the next is built, so the second one can know
            // the name only from the stored settings.
            Modell m;
            QCOMPARE(m.wlanName(), QString());
            m.setzeWlanName(QStringLiteral("Werkstatt 5"));
            m.setzeWlanPasswort(QStringLiteral("geheim123"));
        }
        Modell neu;
        QCOMPARE(neu.wlanName(), QStringLiteral("Werkstatt 5"));
        QCOMPARE(neu.wlanPasswort(), QString());
        // The file is searched as raw text, so the password would be found under whatever key it
        // was stored. If the settings folder does not exist, there is nothing to search.
        QVERIFY(
            !QFile(u.einstellungen.path()).exists() ||
            !Testdaten::lies(QDir(u.einstellungen.path()).filePath("TorviFlash/TorviFlash.conf"))
                 .contains("geheim123"));
    }

    void gespeicherteVerbindungBeimStart() {
        Kern::verbindungSpeichern(TOKEN, QStringLiteral("Solar Huber"));
        Modell m;
        QCOMPARE(m.werkzeugToken(), TOKEN);
        QCOMPARE(m.betrieb(), QStringLiteral("Solar Huber"));
    }

    // Only a clear revocation ends the connection. A garbled answer or a failing server keeps both
    // the token and the old name, so a disturbance at the dashboard does not force anyone to
    // connect again.
    void tokenPruefung_data() {
        QTest::addColumn<QString>("fall");
        QTest::addColumn<bool>("bleibt");
        QTest::addColumn<QString>("betrieb");
        QTest::newRow("gültig, neuer Betriebsname") << "gueltig" << true << "Huber GmbH";
        QTest::newRow("widerrufen") << "widerrufen" << false << "";
        QTest::newRow("Server antwortet Unsinn") << "unsinn" << true << "Alt";
        QTest::newRow("Server nicht erreichbar") << "weg" << true << "Alt";
    }

    void tokenPruefung() {
        QFETCH(QString, fall);
        QFETCH(bool, bleibt);
        QFETCH(QString, betrieb);
        const QString token = u.dashboard.tokenAnlegen(QStringLiteral("Huber GmbH"));
        // The stored name differs from the dashboard's on purpose: "Alt" turning into the other
        // name proves that the answer was taken over.
        Kern::verbindungSpeichern(token, QStringLiteral("Alt"));
        if (fall == "widerrufen") u.dashboard.widerrufen(token);
        if (fall == "unsinn")
            u.dashboard.vorgeben("pruefen", {200, "{\"data\": [1,2", "text/html"});
        // Unreachable is played by status 503 with an empty body; the dashboard does get the
        // request, which the wait below needs.
        if (fall == "weg") u.dashboard.vorgeben("pruefen", {503, "", "text/plain"});
        Modell m;
        QVERIFY(geladen(m, liste(QJsonArray{geraet("lyra")})));
        // The check follows every load; its answer comes back later.
        QTRY_VERIFY_WITH_TIMEOUT(!u.dashboard.anfragen().isEmpty(), 10000);
        // Rows that keep the old state would pass at once, before the answer has been handled. The
        // pause gives a wrong reaction time to show.
        QTest::qWait(300);
        QTRY_COMPARE_WITH_TIMEOUT(m.werkzeugToken().has_value(), bleibt, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m.betrieb().value_or(QString()), betrieb, 10000);
        // The stored connection is checked as well, since a model that only changed its memory
        // would bring the old state back at the next start.
        const auto gespeichert = Kern::verbindungLesen();
        QCOMPARE(gespeichert.has_value(), bleibt);
        if (bleibt) {
            QCOMPARE(gespeichert->betrieb, betrieb);
            QCOMPARE(m.schritt(), QStringLiteral("Bereit"));
            QVERIFY(!m.fehler());
        } else {
            QCOMPARE(m.schritt(), QStringLiteral("Verbindung getrennt"));
            QCOMPARE(m.fehler(), QStringLiteral("Dieses Werkzeug wurde im Dashboard getrennt. Oben "
                                                "rechts neu verbinden."));
        }
    }

    void spaeteAntwortNachTrennen() {
        const QString token = u.dashboard.tokenAnlegen(QStringLiteral("Huber GmbH"));
        Kern::verbindungSpeichern(token, QStringLiteral("Alt"));
        DashboardAttrappe::Vorgabe neu{200, "{\"data\":{\"betrieb\":\"Neu\"}}"};
        // The answer is held until `freigeben`, so the disconnecting surely happens while the
        // check is still under way.
        neu.gehalten = true;
        u.dashboard.vorgeben("pruefen", neu);
        Modell m;
        m.taktMs = 20;
        m.starten();
        QTRY_VERIFY_WITH_TIMEOUT(!u.dashboard.anfragen().isEmpty(), 10000);
        QList<Frage> fragen;
        // Answer 0 is the first button, "Trennen".
        m.fragen = [&](const Frage& f) { return fragen.append(f), 0; };
        m.trennen();
        QCOMPARE(fragen,
                 (QList<Frage>{{"Verbindung trennen?",
                                "Torvi Flash vergisst die Verbindung zu Alt. Im Dashboard unter "
                                "„Verbundene Werkzeuge“ lässt sie sich auch dort entfernen.",
                                {"Trennen", "Abbrechen"}}}));
        QVERIFY(!m.werkzeugToken() && !m.betrieb() && !Kern::verbindungLesen());
        // The late answer arrives while the timer keeps ticking.
        const qint64 vorher = m.zaehler();
        u.dashboard.freigeben();
        // Nothing is supposed to happen, so there is no event to wait for. The pause lets the
        // released answer arrive, and the twenty further ticks show that the model is still
        // running.
        QTest::qWait(1500);
        QTRY_VERIFY_WITH_TIMEOUT(m.zaehler() > vorher + 20, 20000);
        QVERIFY(!m.werkzeugToken() && !m.betrieb());
        // The late answer carries a company name, and saving that must not recreate the file that
        // disconnecting removed.
        QVERIFY(!QFile::exists(Kern::verbindungsDatei()));
    }

    void trennenAbgelehntAendertNichts() {
        // A connection stored without a company name reads back as "".
        Kern::verbindungSpeichern(TOKEN, std::nullopt);
        Modell m;
        QString info;
        // Answer 1 is "Abbrechen", so the token must remain both in the model and in storage.
        m.fragen = [&](const Frage& f) { return info = f.info, 1; };
        m.trennen();
        QVERIFY(info.contains(QStringLiteral("zu deinem Betrieb.")));
        QCOMPARE(m.codeHinweis().text, hinweisOhneCode("deinem Betrieb"));
        QCOMPARE(m.werkzeugToken(), TOKEN);
        QVERIFY(Kern::verbindungLesen());
    }

    void stillesDashboardBlockiertNicht() {
        const QString token = u.dashboard.tokenAnlegen();
        Kern::verbindungSpeichern(token, std::nullopt);
        // Far longer than starting may take, so that a start that waits for
        // the answer is caught for sure.
        u.dashboard.vorgeben("pruefen", {200, "{}", "application/json", 60000});
        Modell m;
        m.taktMs = 20;
        QElapsedTimer uhr;
        uhr.start();
        m.starten();
        // The answer is delayed by 60000 ms and the limit is half of that, so a waiting start
        // fails clearly while a slow machine still has plenty of room.
        QVERIFY(uhr.elapsed() < 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m.manifest().has_value(), 10000);
        const qint64 vorher = m.zaehler();
        QTRY_VERIFY_WITH_TIMEOUT(m.zaehler() > vorher + 20, 20000);
        QCOMPARE(m.werkzeugToken(), token);
    }

    // Loads in a row against a slow dashboard start one check, not one each;
    // the next check goes out once the answer is in.
    void eineTokenPruefungZurZeit() {
        const QString token = u.dashboard.tokenAnlegen();
        Kern::verbindungSpeichern(token, std::nullopt);
        // Held until every load is through, however slow the machine.
        DashboardAttrappe::Vorgabe neu{200, "{\"data\":{\"betrieb\":\"Neu\"}}"};
        neu.gehalten = true;
        u.dashboard.vorgeben("pruefen", neu);
        // Counts only requests whose path ends in /pruefen; the comparison adds 1 or 0, and other
        // requests to the dashboard do not matter.
        auto pruefungen = [&] {
            int n = 0;
            for (const EmpfangeneAnfrage& a : u.dashboard.anfragen())
                n += a.pfad.endsWith("/pruefen");
            return n;
        };
        Modell m;
        QVERIFY(geladen(m, liste(QJsonArray{geraet("lyra")})));
        // Together with the load above this makes five loads and four direct calls, nine occasions
        // for a check, of which one may reach the dashboard.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(geladen(m, liste(QJsonArray{geraet("lyra", QString::number(i))})));
            m.verbindungPruefen();
        }
        QTRY_COMPARE_WITH_TIMEOUT(pruefungen(), 1, 10000);
        // The count is already 1 here; the pause gives a surplus second request time to arrive
        // before it is compared again.
        QTest::qWait(500);
        QCOMPARE(pruefungen(), 1);
        u.dashboard.freigeben();
        // The new name shows that the model has handled the answer. Asking again before that could
        // still meet the running check and send nothing.
        QTRY_COMPARE_WITH_TIMEOUT(m.betrieb(), QStringLiteral("Neu"), 10000);
        m.verbindungPruefen();
        QTRY_COMPARE_WITH_TIMEOUT(pruefungen(), 2, 10000);
    }

    void auftragsFehlerZeigtSeinenSatz() {
        Modell m;
        m.taktMs = 20;
        m.setzeCode(QStringLiteral("AB2CD3"));
        QVERIFY(geladen(m, liste(QJsonArray{geraet("lyra")})));
        m.starten();
        bool gefragt = false;
        m.fragen = [&](const Frage&) { return gefragt = true, 0; };
        const QString wach = QStringLiteral("Der Ruhezustand lässt sich hier nicht verhindern");
        QList<int> wachZeilen;
        // The second run shows that a failed job leaves the model ready to start again, and it
        // reveals whether the note about the sleep mode is repeated.
        for (int lauf = 0; lauf < 2; ++lauf) {
            m.start();
            // The job counts as running as soon as `start` returns, so a second click finds
            // `kannStarten` already false.
            QVERIFY(m.laeuft());
            QVERIFY(!m.kannStarten());
            QTRY_VERIFY_WITH_TIMEOUT(!m.laeuft(), 20000);
            QCOMPARE(m.fehler(),
                     QStringLiteral("Die Geräteliste enthält keine Angaben zur Lyra für den Mac."));
            QCOMPARE(m.schritt(), QStringLiteral("Nicht fertig geworden"));
            QCOMPARE(m.text(), QString());
            QCOMPARE(m.prozent(), -1.0);
            QVERIFY(!m.ergebnis());
            QVERIFY(m.protokoll().last().endsWith(QStringLiteral("FEHLER: ") + *m.fehler()));
            // Counted per run. The expected 1 and then 0 also requires the log to begin anew with
            // each job, or the first run's line would be counted twice.
            wachZeilen.append(int(m.protokoll().filter(wach).size()));
        }
        QVERIFY(!gefragt); // neither SD nor a Lyra reset asks
        // Without a way to keep the computer awake the job runs anyway, and
        // the log says so once.
        if (!Plattform::Wachhaltung(QStringLiteral("Test")).aktiv())
            QCOMPARE(wachZeilen, (QList<int>{1, 0}));
        else
            QCOMPARE(wachZeilen, (QList<int>{0, 0}));
    }

    // Only 0 confirms. A closed window reports -1 and must be treated like a refusal, since the
    // reset erases the device.
    void lyraWerkszustandFragt_data() {
        QTest::addColumn<int>("antwort");
        QTest::newRow("abgelehnt") << 1;
        QTest::newRow("Fenster geschlossen") << -1;
        QTest::newRow("bestätigt") << 0;
    }

    void lyraWerkszustandFragt() {
        QFETCH(int, antwort);
        Modell m;
        m.taktMs = 20;
        m.listeUebernehmen({liste(QJsonArray{geraet("lyra")}), "/srv"});
        m.setzeWerkszustand(true);
        // `starten` sets the model itself going, while `start` below begins the job.
        m.starten();
        QList<Frage> fragen;
        m.fragen = [&](const Frage& f) { return fragen.append(f), antwort; };
        m.start();
        QCOMPARE(fragen, (QList<Frage>{{"Lyra auf Werkszustand zurücksetzen?",
                                        "Alles auf der Lyra wird gelöscht, auch eine Installation "
                                        "als Plexon. Danach ist wieder das Werks-Image von Luckfox "
                                        "drauf.",
                                        {"Zurücksetzen", "Abbrechen"}}}));
        QCOMPARE(m.laeuft(), antwort == 0);
        if (antwort != 0) {
            QCOMPARE(m.schritt(), QStringLiteral("Bereit"));
            return;
        }
        // Read before any events are handled, so the job is still at its first step.
        QCOMPARE(m.schritt(), QStringLiteral("Wird gestartet"));
        QTRY_VERIFY_WITH_TIMEOUT(!m.laeuft(), 20000);
        // The device entry has only id, name and kind and describes no image, so the confirmed job
        // has to fail. Which sentence it fails with does not matter here.
        QVERIFY(m.fehler());
        // Choosing a device ends the shown result and the reset choice.
        m.waehlen(0);
        // Index 0 was chosen all along, so even picking the same device again clears the error and
        // the reset choice. The reset therefore has to be chosen afresh before another start can
        // erase anything.
        QVERIFY(!m.fehler() && !m.werkszustand());
        QCOMPARE(m.schritt(), QStringLiteral("Bereit"));
    }
};

BILDSCHIRMLOS_MAIN(TestModell)
#include "tst_modell.moc"
