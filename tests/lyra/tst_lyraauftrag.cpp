/*
 * Runs the Lyra setup job against simulated boards and checks what the user reads, what the log
 * says and what reached the board. A test describes a board as JSON, plugs it in through the
 * workshop, runs the job with shortened waits and inspects the returned Beobachtung. A callback
 * can watch the displays while the job runs, and through it a test aborts the job or moves the
 * board to its next report. Workshop, data folder and simulated dashboard are shared by the whole
 * class, so the cleanup after each row pulls the boards and rewrites the default list. Two tests
 * start the real executable instead and read its output and exit code.
 */
#include "lyra/lyra.h"
#include "tests/support/dashboard/attrappe.h"
#include "tests/support/datenordner.h"
#include "tests/support/lyra/lyralauf.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <utility>

namespace {

// Begins with a space because it is appended to a complete closing sentence, and only in rows that
// pass a typed code.
const QString HINWEIS =
    " Der Beitrittscode ist hinterlegt: Sie hängt danach gleich an ihrer Anlage.";
// Has no leading space, unlike HINWEIS, so the rows that use it end the text before it with one.
const QString NICHT_ZUGEWIESEN =
    "Die Box erscheint im Dashboard unter „Plexon hinzufügen“ als nicht zugewiesen.";
const QString R3 = "ERGEBNIS: Lyra ist vorbereitet · Die USB-Verbindung wurde getrennt. Die Lyra "
                   "installiert sich von selbst weiter, sobald sie per LAN am Internet hängt "
                   "(etwa 15 Minuten).";
// R4 and R5 both end a wait without a finished installation; what separates them is whether the
// board has a route to the internet.
const QString R4 = "ERGEBNIS: Lyra ist vorbereitet · Sie hat gerade kein Internet. Sobald sie per "
                   "LAN am Internet hängt, installiert sie sich von selbst (etwa 15 Minuten) und "
                   "erscheint dann im Dashboard.";
const QString R5 = "ERGEBNIS: Lyra ist vorbereitet · Sie hat eine Netzwerkverbindung, erreicht den "
                   "Torvi-Server aber noch nicht. Sie versucht es von selbst weiter und erscheint "
                   "danach im Dashboard. Sonst: Firewall bzw. Internetzugang des Netzwerks prüfen.";
// The script gets its mode under the temporary name and is then renamed within the same directory,
// so the final name never holds a script that is incomplete or not executable. The && chain stops
// at the first step that fails.
const QString EINRICHTEN =
    "chmod 755 /usr/local/sbin/torvi-erststart.neu && mv -f /usr/local/sbin/torvi-erststart.neu "
    "/usr/local/sbin/torvi-erststart && chmod 644 /etc/systemd/system/torvi-erststart.service && "
    "mkdir -p /var/lib/torvi";
// Kept apart from EINRICHTEN because the commands for the code belong between the two: the code
// must be on the board before sync and restart. With --no-block systemctl returns without waiting
// for the service, and TF_OK is printed only if every step before it succeeded.
const QString STARTEN =
    " && sync && systemctl daemon-reload && systemctl enable torvi-erststart.service && systemctl "
    "restart --no-block torvi-erststart.service && echo TF_OK";

// One poll's answer of the board: its status file (and progress and route).
QJsonObject meldet(const QString& zustand, const QString& text = {},
                   const QJsonObject& zusatz = {}) {
    // An empty state still writes the line "zustand=", which the job treats as a board that is
    // waiting.
    QJsonObject s{{"status", "versuch=1\nzustand=" + zustand + "\ntext=" + text + "\n"}};
    // insert replaces an existing key, so a "status" in zusatz would override the one built above.
    for (auto it = zusatz.begin(); it != zusatz.end(); ++it)
        s.insert(it.key(), it.value());
    return s;
}

// The kennung given here is the one the closing line must repeat, which is why some rows pass
// their own value.
QJsonObject fertig(const QString& kennung = "ems-4f2a9c") {
    return {{"status", "zustand=fertig\ntext=Angemeldet\nkennung=" + kennung + "\n"}};
}

// One element is one report. Rows with a single element rely on the board repeating its last
// report for as long as the job keeps asking.
QJsonArray reihe(std::initializer_list<QJsonObject> schritte) {
    QJsonArray a;
    for (const QJsonObject& s : schritte)
        a << s;
    return a;
}

} // namespace

// The Lyra setup job against the real adb client and a simulated board: found,
// refused, set up with the exact command line, and followed to every end.
class TestLyraAuftrag : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit;
    // Created only once arbeit has proved valid, because it works inside that directory, and
    // released before the directory is removed along with the test object.
    std::unique_ptr<Lyrawerkstatt> w;
    // The data folder that the command line rows hand to the executable. The test that counts
    // lines in the log file uses a folder of its own.
    std::unique_ptr<Datenordner> daten;
    DashboardAttrappe dashboard;

    // Runs the dispatcher in this process with the list the workshop wrote.
    Beobachtung fuehreAus(const QString& code = {}, const Takt& takt = Testdaten::kurz(),
                          const std::function<void(Stand&, const StandBild&)>& zusehen = {},
                          const std::optional<QString>& token = {}) {
        // Without a token the job has no dashboard to fetch a code from, so only codeVomDashboard
        // passes one. The code goes in as typed; the dispatcher turns "ab2c-d3" into "AB2CD3".
        Auftrag auftrag;
        auftrag.code = code;
        auftrag.werkzeugToken = token;
        auftrag.takt = takt;
        // zusehen is called with the displays while the job is still running, so it can set the
        // abort or change the board in the middle of a run.
        return lyraLauf(auftrag, zusehen);
    }

    // Boards are numbered in the order they were plugged in since the last cleanup, so 0 is the
    // board of a test that plugs in just one.
    Brett& brett(int nummer = 0) { return w->brett(nummer)->brett(); }

  private slots:
    // A failed check here keeps Qt Test from running any test function, so the tests can use w and
    // daten without checking them for null.
    void initTestCase() {
        QVERIFY(arbeit.isValid());
        LYRAWERKSTATT(w, arbeit.path());
        daten = std::make_unique<Datenordner>();
        QVERIFY(dashboard.alsWerkzeugApi());
    }

    // Qt Test calls this after every data row, not just after every function. Without it a board
    // or a changed list entry from one row would still be there in the next, and the environment
    // variable set by sucheOhneBrett would steer later searches.
    void cleanup() {
        w->zieheAlle();
        QVERIFY(w->schreibeListe());
        qunsetenv("TORVIFLASH_SYSFS");
    }

    void cleanupTestCase() {
        w.reset();
        daten.reset();
    }

    // "board" scripts the simulated board, "geraet" overrides fields of its entry in the device
    // list. A frist of 0.0 keeps the short default limit, and a zeile ending in ": " is compared
    // as a prefix only.
    void einrichtungEndet_data() {
        QTest::addColumn<QJsonObject>("board");
        QTest::addColumn<QJsonObject>("geraet");
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("frist");
        // The board waits without activity: the network check and the server's
        // time are due at once, so the limit is exceeded for sure.
        QTest::addColumn<bool>("ungeduldig");
        QTest::addColumn<QString>("zeile");

        QTest::newRow("R1 ohne Code")
            << QJsonObject{{"ablauf", reihe({meldet("warten"), meldet("installiert"), fertig()})}}
            << QJsonObject() << "" << 0.0 << false
            << "ERGEBNIS: Lyra fertig eingerichtet · Kennung ems-4f2a9c. " + NICHT_ZUGEWIESEN;
        // The code is typed in lower case with a hyphen and must still be accepted. The board's
        // answer "angenommen" selects the sentence about the plant.
        QTest::newRow("R1, Code angenommen")
            << QJsonObject{{"ablauf", reihe({meldet("installiert"), fertig("ems-0b")})},
                           {"beitritt_ergebnis", "angenommen"}}
            << QJsonObject() << "ab2c-d3" << 0.0 << false
            << "ERGEBNIS: Lyra fertig eingerichtet · Kennung ems-0b. Die Box ist über den "
               "Beitrittscode ihrer Anlage zugeordnet.";
        // A refused code does not turn the installation into an error: the line stays an ERGEBNIS,
        // and the box is described as unassigned, just as without a code.
        QTest::newRow("R1, Code nicht angenommen")
            << QJsonObject{{"ablauf", reihe({fertig("ems-0b")})},
                           {"beitritt_ergebnis", "abgelaufen"}}
            << QJsonObject() << "AB2CD3" << 0.0 << false
            << "ERGEBNIS: Lyra fertig eingerichtet · Kennung ems-0b. Der Beitrittscode wurde "
               "nicht angenommen (abgelaufen oder schon verwendet). " +
                   NICHT_ZUGEWIESEN;
        // The board stays at "installiert", so only the limit of 0.4 can end the job. That end is
        // a result and not an error, because the installation continues without the Mac.
        QTest::newRow("R2 Frist erreicht")
            << QJsonObject{{"ablauf", reihe({meldet("installiert")})}} << QJsonObject() << "AB2CD3"
            << 0.4 << false
            << "ERGEBNIS: Lyra installiert noch · Die Installation läuft auf der Lyra von selbst "
               "weiter. Strom und LAN stecken lassen; sie erscheint danach im Dashboard." +
                   HINWEIS;
        // First a report whose status is null, then the unplugging. Since the board had already
        // reported, losing it ends in R3 and not in an error.
        QTest::newRow("R3 abgezogen") << QJsonObject{{"ablauf", reihe({meldet("installiert"),
                                                                       {{"status", QJsonValue()}},
                                                                       {{"abziehen", true}}})}}
                                      << QJsonObject() << "" << 0.0 << false << R3;
        // An empty route means no internet. With both waits at 0 the job reaches that verdict
        // without further delay.
        QTest::newRow("R4 ohne Route")
            << QJsonObject{{"ablauf", reihe({meldet("")})}, {"route", ""}} << QJsonObject() << ""
            << 0.0 << true << R4;
        // The route covers the local subnet only and names no default gateway, so it counts as no
        // internet. The earlier error report shows that activity followed by renewed waiting still
        // leads to this end.
        QTest::newRow("R4 nach Aktivität, mit Code")
            << QJsonObject{{"ablauf", reihe({meldet("fehler", "Abbruch"), meldet("warten")})},
                           {"route", "192.168.1.0/24 dev eth0"}}
            << QJsonObject() << "AB2CD3" << 0.0 << true << R4 + HINWEIS;
        // No "route" key here: the simulated board then has a route of its own, which turns the
        // same wait into R5.
        QTest::newRow("R5 Route, aber kein Server") << QJsonObject{{"ablauf", reihe({meldet("")})}}
                                                    << QJsonObject() << "" << 0.0 << true << R5;
        // The expected text comes from the same function the job uses, so this row checks that
        // kennung and text arrive there, not the wording. kennung stands before text in the
        // status, so the order of the lines must not matter.
        QTest::newRow("abgelehnt")
            << QJsonObject{{"ablauf", reihe({meldet("warten"),
                                             {{"status", "zustand=abgelehnt\nkennung=ems-77\n"
                                                         "text=Box bereits registriert\n"}}})}}
            << QJsonObject() << "" << 0.0 << false
            << "FEHLER: " + Kern::ablehnungText("ems-77", "Box bereits registriert");
        // HARDWARE_ID is the second line of the file, so the job has to find it among other
        // settings.
        QTest::newRow("schon eingerichtet")
            << QJsonObject{{"env", "X=1\nHARDWARE_ID=ems-00ff\n"}} << QJsonObject() << "" << 0.0
            << false
            << "ERGEBNIS: Diese Lyra ist schon eingerichtet · Kennung ems-00ff. Es wurde nichts "
               "geändert. Zum Neu-Einrichten zuerst „Auf Werkszustand zurücksetzen“ wählen.";
        // Only an identifier beginning with "ems-" marks a board as set up. Any other value must
        // not block the setup, which runs here to its normal end.
        QTest::newRow("Kennung ohne ems- zählt nicht")
            << QJsonObject{{"env", "HARDWARE_ID=unbekannt\n"}, {"ablauf", reihe({fertig()})}}
            << QJsonObject() << "" << 0.0 << false
            << "ERGEBNIS: Lyra fertig eingerichtet · Kennung ems-4f2a9c. " + NICHT_ZUGEWIESEN;
        // One second before midnight on the day before the minimum. The day decides: 13.10.2026 is
        // earlier than 14.10.2026, so the image is refused.
        QTest::newRow("Werks-Image zu alt")
            << QJsonObject{{"uname", "#1 SMP PREEMPT Mon Oct 13 23:59:59 CST 2026"}}
            << QJsonObject() << "" << 0.0 << false
            << "FEHLER: Das Werks-Image dieser Lyra ist zu alt (Stand 13.10.2026, nötig ab "
               "14.10.2026). Zuerst oben „Auf Werkszustand zurücksetzen“ wählen (spielt das neue "
               "Werks-Image auf), danach noch einmal einrichten.";
        // The entry's own minimum replaces the default, and again the image is one day short. This
        // uname has neither seconds nor a time zone and its date must still be read.
        QTest::newRow("eigenes Mindestdatum")
            << QJsonObject{{"uname", "#1 SMP Tue Oct 14 10:23 2025"}}
            << QJsonObject{{"min_kernel_datum", "2025-10-15"}} << "" << 0.0 << false
            << "FEHLER: Das Werks-Image dieser Lyra ist zu alt (Stand 14.10.2025, nötig ab "
               "15.10.2025). Zuerst oben „Auf Werkszustand zurücksetzen“ wählen (spielt das neue "
               "Werks-Image auf), danach noch einmal einrichten.";
        // The minimum is expected as year-month-day. A value in another notation sets no lower
        // bound, so even an image from 2020 passes.
        QTest::newRow("unlesbares Mindestdatum lässt jedes Brett durch")
            << QJsonObject{{"uname", "#1 SMP Tue Oct 14 10:23 2020"}, {"ablauf", reihe({fertig()})}}
            << QJsonObject{{"min_kernel_datum", "14.10.2026"}} << "" << 0.0 << false
            << "ERGEBNIS: Lyra fertig eingerichtet · Kennung ems-4f2a9c. " + NICHT_ZUGEWIESEN;
        QTest::newRow("falsches Modell")
            << QJsonObject{{"modell", "Radxa Zero 3W"}} << QJsonObject() << "" << 0.0 << false
            << "FEHLER: Am USB hängt ein Gerät, aber keine Lyra (Luckfox Lyra PLC).";
        // The board's model is longer than the value in the entry, so the job has to look for the
        // value inside the model and not demand equality.
        QTest::newRow("eigenes Modell im Eintrag")
            << QJsonObject{{"modell", "Luckfox Lyra PLC V2"}, {"ablauf", reihe({fertig()})}}
            << QJsonObject{{"modell", "Lyra PLC V2"}} << "" << 0.0 << false
            << "ERGEBNIS: Lyra fertig eingerichtet · Kennung ems-4f2a9c. " + NICHT_ZUGEWIESEN;
        // modell_hex sets the model as raw bytes. Whatever they contain, the job must end with the
        // ordinary message for a foreign device.
        QTest::newRow("Modell aus Binärmüll")
            << QJsonObject{{"modell_hex", "ff00fe4c7972610080c0"}} << QJsonObject() << "" << 0.0
            << false << "FEHLER: Am USB hängt ein Gerät, aber keine Lyra (Luckfox Lyra PLC).";
        // Ends in ": " on purpose: what follows the colon is left open, and einrichtungEndet
        // compares only the beginning.
        QTest::newRow("Übertragen scheitert")
            << QJsonObject{{"push_fehler", "Read-only file system"}} << QJsonObject() << "" << 0.0
            << false << "FEHLER: Übertragen auf die Lyra fehlgeschlagen: ";
    }

    void einrichtungEndet() {
        QFETCH(QJsonObject, board);
        QFETCH(QJsonObject, geraet);
        QFETCH(QString, code);
        QFETCH(double, frist);
        QFETCH(bool, ungeduldig);
        QFETCH(QString, zeile);
        // An empty geraet leaves the entry at its defaults. The list has to be written before the
        // run, because the job reads its settings from it.
        QVERIFY(w->schreibeListe(geraet));
        QVERIFY2(w->stecke(board), qPrintable(w->fehler()));
        Takt takt = Testdaten::kurz();
        if (frist > 0) takt.lyraFrist = frist;
        // Both waits become 0, so a board that only waits is judged at once; the route then
        // decides between R4 and R5.
        if (ungeduldig) takt.lyraNetzPruefung = takt.lyraServerFrist = 0;

        const Beobachtung b = fuehreAus(code, takt);
        // The prefix check comes first because it prints the actual line when it fails. Rows with
        // a complete line then need exact equality as well.
        QVERIFY2(b.zeile().startsWith(zeile), qPrintable(b.zeile()));
        if (!zeile.endsWith(": ")) QCOMPARE(b.zeile(), zeile);
        QVERIFY(b.ende.fertig);
        QCOMPARE(b.ende.prozent, -1.0);
        QCOMPARE(brett().unbekannt(), QStringList());
        // A result implies that the board was recognised, so the log must say so. Errors are left
        // out because a foreign device ends the job before that point.
        if (zeile.contains("Lyra gefunden") || zeile.startsWith("ERGEBNIS"))
            QVERIFY(b.protokolliert("Lyra gefunden"));
    }

    void einrichtenMitGenauDerBefehlszeile_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("zeile");
        QTest::newRow("ohne Code") << "" << EINRICHTEN + STARTEN;
        // An old answer file is deleted before the new code is written, so a leftover verdict
        // cannot be taken for the answer to this code. Mode 600 limits the code file to its owner.
        // The code stands unquoted in the shell line, which is why the job restricts its
        // characters.
        QTest::newRow("mit Code")
            << "ab2c-d3"
            << EINRICHTEN +
                   " && rm -f /var/lib/torvi/beitritt-ergebnis && echo AB2CD3 > "
                   "/var/lib/torvi/beitrittscode && chmod 600 /var/lib/torvi/beitrittscode" +
                   STARTEN;
    }

    void einrichtenMitGenauDerBefehlszeile() {
        QFETCH(QString, code);
        QFETCH(QString, zeile);
        QVERIFY(w->stecke({{"ablauf", reihe({fertig()})}}));
        const Beobachtung b = fuehreAus(code);
        QVERIFY2(b.zeile().startsWith("ERGEBNIS: Lyra fertig eingerichtet"), qPrintable(b.zeile()));

        // contains on a string list compares whole entries, so the command must match character
        // for character and must have been sent as one line.
        QVERIFY(brett().befehle().contains(zeile));
        const auto dateien = brett().dateien();
        // The files are looked up under their final names, so this also proves that the rename
        // from the temporary name took effect.
        QCOMPARE(dateien.value("/usr/local/sbin/torvi-erststart").inhalt, w->skript());
        QCOMPARE(dateien.value("/usr/local/sbin/torvi-erststart").modus, 0755);
        QCOMPARE(dateien.value("/etc/systemd/system/torvi-erststart.service").inhalt, w->dienst());
        QCOMPARE(dateien.value("/etc/systemd/system/torvi-erststart.service").modus, 0644);
        // A missing code and an empty one both compare as "". The accessor returns the code
        // without the newline that echo appends; the file itself, checked next, includes it.
        QCOMPARE(brett().beitrittscode().value_or(""), code.isEmpty() ? "" : "AB2CD3");
        if (!code.isEmpty())
            QCOMPARE(dateien.value("/var/lib/torvi/beitrittscode").inhalt, QByteArray("AB2CD3\n"));
        // The default board's image is dated exactly on the minimum day, so this also covers the
        // boundary: the 14.10.2026 itself is accepted.
        QVERIFY(b.protokolliert("Werks-Image in Ordnung (Stand 14.10.2026)"));
        QVERIFY(b.protokolliert("Erststart auf der Lyra eingerichtet und gestartet"));
        // Compares two booleans, so the log line must be there with a code and must be absent
        // without one.
        QCOMPARE(b.protokolliert("Beitrittscode auf der Lyra hinterlegt"), !code.isEmpty());
        QVERIFY(b.protokolliert("Lyra meldet: fertig · Angemeldet"));
    }

    // The full command list is compared, so one additional command would fail the test. The two
    // reads identify the board and find its identifier; after that nothing may be written, even
    // though a code was given.
    void schonEingerichtetBleibtUnberuehrt() {
        QVERIFY(w->stecke({{"env", "HARDWARE_ID=ems-00ff\n"}}));
        const Beobachtung b = fuehreAus("AB2CD3");
        QVERIFY(b.zeile().startsWith("ERGEBNIS: Diese Lyra ist schon eingerichtet"));
        QCOMPARE(brett().befehle(), (QStringList{"cat /proc/device-tree/model",
                                                 "grep -s '^HARDWARE_ID=' /opt/ems/.env"}));
        QVERIFY(brett().dateien().isEmpty());
    }

    // Each report is paired with the display it must cause. The watcher gives the board the next
    // report only once that display has appeared, so the run adapts to the speed of the machine.
    void schritteWaehrendDerInstallation() {
        // The board stays at each report until its display has been seen, so a
        // slow build cannot run past one; a display the job never shows holds the
        // board until the job's deadline and fails below.
        static const QRegularExpression laeuft(
            "^Läuft\\. Dieser Schritt seit ([1-9]|1[0-4]) Min\\. USB- und LAN-Kabel stecken "
            "lassen\\.$");
        // Takes over where laeuft ends: 14 minutes still count as running, 15 is the first value
        // with the warning. The three alternatives cover 15 to 19, 20 to 99 and everything from
        // 100 up.
        static const QRegularExpression steht(
            "^Seit (1[5-9]|[2-9][0-9]|[0-9]{3,}) Minuten keine Bewegung — sie hängt vielleicht\\. "
            "Kabel stecken lassen; sie versucht es von selbst weiter\\.$");
        using Gesehen = std::function<bool(const StandBild&)>;
        // Captures by value, because the returned function outlives the arguments it was built
        // from.
        const auto zeigt = [](const QString& schritt, const QString& text) -> Gesehen {
            return [=](const StandBild& b) { return b.schritt == schritt && b.text == text; };
        };
        // Holds only a reference to the pattern, which works because laeuft and steht are static
        // and outlive the returned function.
        const auto pakete = [](const QRegularExpression& muster) -> Gesehen {
            return [&muster](const StandBild& b) {
                return b.schritt == "Installation: Pakete laden" && muster.match(b.text).hasMatch();
            };
        };
        // The percentage is above the range on purpose: the loop at the end expects 120 to be
        // shown as 100.
        const QJsonObject haengt =
            meldet("installiert", "läuft", {{"fortschritt", "prozent=120\ntext=Pakete laden\n"}});
        // Progress without a percentage is ignored and the general installation step is shown.
        // With art=fehler the progress text is added as the reason, with art=info it is not, and
        // an empty error text leaves just the full stop. haengt appears twice with the same
        // content, so the step's age keeps growing from the running text to the warning.
        const QList<std::pair<QJsonObject, Gesehen>> ablauf{
            {meldet("warten", "Stammzertifikate werden geladen"),
             zeigt("Lyra lädt die Stammzertifikate",
                   "Sie ist am Netz und lädt ein Paket nach (1 bis 5 Minuten). USB-Kabel und "
                   "LAN-Kabel stecken lassen.")},
            {meldet("warten", "Netz fehlt"),
             zeigt("Lyra wartet auf das Netzwerk",
                   "Mit LAN-Kabel am Internet installiert sie sofort.")},
            {meldet("installiert", "läuft", {{"fortschritt", "text=ohne Prozent\n"}}),
             zeigt("Lyra installiert die Firmware",
                   "Das dauert 5 bis 15 Minuten. USB-Kabel und LAN-Kabel stecken lassen.")},
            {meldet("installiert", "läuft", {{"fortschritt", "prozent=-5\ntext=System prüfen\n"}}),
             zeigt("Installation: System prüfen", "Läuft. USB- und LAN-Kabel stecken lassen.")},
            {meldet("installiert", "läuft", {{"fortschritt", "prozent=abc\ntext=Kern laden\n"}}),
             zeigt("Installation: Kern laden", "Läuft. USB- und LAN-Kabel stecken lassen.")},
            {meldet("fehler", "Download fehlgeschlagen",
                    {{"fortschritt", "prozent=40\nart=fehler\ntext=Server nicht erreichbar\n"}}),
             zeigt("Installation läuft nicht",
                   "Download fehlgeschlagen. Grund: Server nicht erreichbar.")},
            {meldet("fehler", "", {{"fortschritt", "prozent=40\nart=info\ntext=x\n"}}),
             zeigt("Installation läuft nicht", ".")},
            // The step that does not move: its age in minutes, then the warning.
            {haengt, pakete(laeuft)},
            {haengt, pakete(steht)},
            {fertig(), {}},
        };
        // The board starts with the first report alone; the others come from the watcher below.
        QVERIFY(w->stecke({{"ablauf", QJsonArray{ablauf.first().first}}}));
        qsizetype stufe = 0;
        // Moves on by at most one report per display. The last entry has an empty function, which
        // must never be called: with ten entries stufe stops at 9, and 10 < 10 is false before the
        // call is reached.
        const auto weiter = [&](Stand&, const StandBild& bild) {
            if (stufe + 1 < ablauf.size() && ablauf[stufe].second(bild))
                brett().weiter(ablauf[++stufe].first);
        };
        // A minute of one second: a look at the board may come up to 14 s late
        // without missing the display it is held for.
        Takt takt = Testdaten::kurz();
        takt.lyraMinute = 1;
        const Beobachtung b = fuehreAus({}, takt, weiter);
        // Checked before the closing line because it says more: it names the report whose display
        // never came.
        QVERIFY2(stufe == ablauf.size() - 1,
                 qPrintable(QStringLiteral("held at report %1: %2").arg(stufe).arg(b.zeile())));
        QVERIFY2(b.zeile().startsWith("ERGEBNIS: Lyra fertig eingerichtet"), qPrintable(b.zeile()));

        QVERIFY(b.zeigte("Lyra lädt die Stammzertifikate",
                         "Sie ist am Netz und lädt ein Paket nach (1 bis 5 Minuten). USB-Kabel "
                         "und LAN-Kabel stecken lassen."));
        QVERIFY(b.zeigte("Lyra wartet auf das Netzwerk",
                         "Mit LAN-Kabel am Internet installiert sie sofort."));
        QVERIFY(b.zeigte("Lyra installiert die Firmware",
                         "Das dauert 5 bis 15 Minuten. USB-Kabel und LAN-Kabel stecken lassen."));
        QVERIFY(b.zeigte("Installation läuft nicht",
                         "Download fehlgeschlagen. Grund: Server nicht erreichbar."));
        QVERIFY(b.zeigte("Installation läuft nicht", "."));
        // Percentages that are negative or unreadable show as 0.
        const Anzeige negativ{"Installation: System prüfen",
                              "Läuft. USB- und LAN-Kabel stecken lassen.", 0};
        const Anzeige unlesbar{"Installation: Kern laden",
                               "Läuft. USB- und LAN-Kabel stecken lassen.", 0};
        // The watcher compared only step and text. These comparisons include the percentage, so -5
        // and "abc" must both have been shown as exactly 0.
        QVERIFY(b.anzeigen.contains(negativ));
        QVERIFY(b.anzeigen.contains(unlesbar));

        // The age changes from display to display, so the recorded ones are searched for at least
        // one of each kind.
        bool sahLaeuft = false, sahSteht = false;
        for (const Anzeige& a : b.anzeigen) {
            // The dispatcher's closing display has no percentage.
            if (a.schritt != "Installation: Pakete laden" || a.prozent == -1) continue;
            QCOMPARE(a.prozent, 100.0);
            sahLaeuft |= laeuft.match(a.text).hasMatch();
            sahSteht |= steht.match(a.text).hasMatch();
        }
        QVERIFY(sahLaeuft);
        QVERIFY(sahSteht);
        // A new step name is a log line once; state changes are logged as the board said them.
        QCOMPARE(
            b.ende.protokoll.filter(QRegularExpression("  Installation: Pakete laden$")).size(), 1);
        QVERIFY(b.protokolliert("Lyra meldet: fehler · Download fehlgeschlagen"));
        QVERIFY(!b.protokolliert("Lyra hat eine Netzwerkverbindung, wartet weiter"));
    }

    // 3 << 20 is 3,145,728 characters, each three bytes long in UTF-8, so a single status answer
    // is roughly 9 MB. The job must neither stop nor keep this state once the next report arrives.
    void statusdateiMitMegabytesMuell() {
        // Megabytes of replacement characters and a state of one odd character:
        // read whole, taken as waiting, and the next report counts.
        QVERIFY(w->stecke(
            {{"ablauf", reihe({{{"status", QString(3 << 20, QChar(0xfffd)) + "\nzustand=\xff"}},
                               fertig()})}}));
        const Beobachtung b = fuehreAus();
        QCOMPARE(b.zeile(),
                 "ERGEBNIS: Lyra fertig eingerichtet · Kennung ems-4f2a9c. " + NICHT_ZUGEWIESEN);
        // This display belongs to waiting, which shows that an unknown state is treated like a
        // missing one.
        QVERIFY(b.zeigte("Lyra wartet auf das Netzwerk",
                         "Mit LAN-Kabel am Internet installiert sie sofort."));
    }

    void routeWirdEinmalGemeldet() {
        // The board waits with a route for several looks, then finishes.
        QVERIFY(w->stecke({{"ablauf", reihe({meldet("")})}}));
        Takt takt = Testdaten::kurz();
        // The network check is due at every look, so a message written per look would show up
        // several times. lyraServerFrist keeps its value, as a 0 there would end the job before
        // the board can finish.
        takt.lyraNetzPruefung = 0;
        bool weiter = false;
        const Beobachtung b = fuehreAus({}, takt, [&](Stand&, const StandBild&) {
            // Four status reads give the message several chances to repeat. The flag makes sure
            // the board is moved on only once, since the callback continues to run until the job
            // ends.
            if (!weiter && brett().statusGelesen() >= 4) {
                weiter = true;
                brett().weiter(fertig());
            }
        });
        QCOMPARE(b.zeile(),
                 "ERGEBNIS: Lyra fertig eingerichtet · Kennung ems-4f2a9c. " + NICHT_ZUGEWIESEN);
        QCOMPARE(b.ende.protokoll.filter("Lyra hat eine Netzwerkverbindung, wartet weiter").size(),
                 1);
    }

    // The board never gets past waiting, so the abort has to end the job here, and it is reported
    // as an error with its own text.
    void abbruchBeimWarten() {
        QVERIFY(w->stecke({{"ablauf", reihe({meldet("warten")})}}));
        const Beobachtung b =
            fuehreAus({}, Testdaten::kurz(), [](Stand& stand, const StandBild& bild) {
                if (bild.schritt == "Lyra wartet auf das Netzwerk") stand.setzeAbbruch(true);
            });
        QCOMPARE(b.zeile(), QStringLiteral("FEHLER: Abgebrochen."));
    }

    // Each row names a fixture directory that replaces the system's list of USB devices. No board
    // answers in either case; the message depends on whether a matching device is present on USB.
    void sucheOhneBrett_data() {
        QTest::addColumn<QString>("usb");
        QTest::addColumn<QString>("zeile");
        QTest::newRow("nichts am USB")
            << "usb-fremd"
            << "FEHLER: Keine Lyra gefunden. Die Lyra mit dem USB-C-Kabel an den Mac anstecken, "
               "eine Minute warten, bis sie gestartet ist, und noch einmal starten. Am "
               "USB-C-Adapter: ein Kabel mit Daten verwenden, kein reines Ladekabel.";
        QTest::newRow("Rockchip am USB, antwortet nicht")
            << "usb-lyra"
            << "FEHLER: Die Lyra ist angesteckt, antwortet aber nicht. USB-Kabel ab- und wieder "
               "anstecken (ohne eine Taste zu drücken), eine Minute warten und noch einmal "
               "starten.";
    }

    void sucheOhneBrett() {
        QFETCH(QString, usb);
        // Applies to the whole process, since the job runs inside it; cleanup removes it even when
        // a check below fails.
        qputenv("TORVIFLASH_SYSFS", (QStringLiteral(TORVI_LYRA_FIXTURES "/") + usb).toUtf8());
        // Past the look that shows the hint, then the search gives up.
        Takt takt = Testdaten::kurz();
        takt.lyraSuchVersuche = 8;
        const Beobachtung b = fuehreAus({}, takt);
        // QTEST compares with the named column of the current row, so no QFETCH is needed for it.
        QTEST(b.zeile(), "zeile");
        QVERIFY(b.zeigte("Lyra wird gesucht",
                         "Falls nichts passiert: USB-Kabel einmal ab- und wieder anstecken."));
    }

    // With nothing plugged in the job is still searching when the abort is set. It must report the
    // abort and not that no Lyra was found.
    void abbruchBeimSuchen() {
        Takt takt = Testdaten::kurz();
        takt.lyraSuchPause = 0.5;
        const Beobachtung b = fuehreAus({}, takt, [](Stand& stand, const StandBild& bild) {
            if (bild.schritt == "Lyra wird gesucht") stand.setzeAbbruch(true);
        });
        QCOMPARE(b.zeile(), QStringLiteral("FEHLER: Abgebrochen."));
    }

    // Boards stay plugged in throughout this test: 0 is the foreign device, 1 the Lyra that is
    // already set up, 2 the second Lyra added later.
    void mehrereGeraete() {
        // A Lyra next to another adb device: the job goes on with the Lyra.
        QVERIFY(w->stecke({{"modell", "Pixel 7"}}));
        QVERIFY(w->stecke({{"env", "HARDWARE_ID=ems-0a\n"}}));
        Beobachtung b = fuehreAus();
        QCOMPARE(b.zeile(), "ERGEBNIS: Diese Lyra ist schon eingerichtet · Kennung ems-0a. Es "
                            "wurde nichts geändert. Zum Neu-Einrichten zuerst „Auf Werkszustand "
                            "zurücksetzen“ wählen.");
        // The foreign device was asked for its model and nothing else, so the job left it alone
        // once the model did not match.
        QCOMPARE(brett(0).befehle(), QStringList{"cat /proc/device-tree/model"});

        // A second Lyra: refused before anything is touched.
        QVERIFY(w->stecke({}));
        b = fuehreAus();
        QCOMPARE(b.zeile(), QStringLiteral("FEHLER: Es sind mehrere Lyras angesteckt. Bitte "
                                           "immer nur eine anstecken."));
        // Reading the model is needed to count the Lyras. The refusal follows before any other
        // command reaches the new board.
        QCOMPARE(brett(2).befehle(), QStringList{"cat /proc/device-tree/model"});
    }

    // Five characters are one fewer than the accepted six, eleven are too many, and 0 and 1 lie
    // outside the allowed set. The last row matters because $ in a regular expression also matches
    // before a final newline, so a check relying on it would let this code through.
    void unerlaubterCodeErreichtKeineShell_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("fünf Zeichen") << "AB2CD";
        QTest::newRow("elf Zeichen") << "AB2CD3EF4GH";
        QTest::newRow("Ziffer 0") << "AB2CD0";
        QTest::newRow("Ziffer 1") << "AB2CD1";
        QTest::newRow("klein") << "ab2cd3";
        QTest::newRow("Shell-Zeichen") << "AB2CD3;reboot";
        QTest::newRow("Zeilenende") << "AB2CD3\n";
    }

    // Calls the job directly, because the dispatcher tidies codes first and would turn "ab2cd3"
    // into a valid one. The job must refuse such input on its own.
    void unerlaubterCodeErreichtKeineShell() {
        QFETCH(QString, code);
        QVERIFY(w->stecke({{"ablauf", reihe({fertig()})}}));
        const Lyraeintrag eintrag = lyraEintrag();
        const Beobachtung b = beobachte([&](Stand& stand) {
            try {
                Kern::lyraAuftrag(stand, eintrag.geraet, eintrag.liste, eintrag.basis, code, {},
                                  Testdaten::kurz());
            } catch (const TFFehler& e) {
                // The job reports failure by exception. Storing the text in the Stand gives the
                // observation a closing line like the ones from the dispatcher.
                stand.setzeFehler(e.text);
            }
        });
        QCOMPARE(b.zeile(),
                 QStringLiteral("FEHLER: Der Beitrittscode enthält unerlaubte Zeichen."));
        QVERIFY(!brett().eingerichtet());
        // The code reaches the board through an echo command, so a command list without echo shows
        // that no part of it was sent.
        for (const QString& befehl : brett().befehle())
            QVERIFY2(!befehl.contains("reboot") && !befehl.contains("echo"), qPrintable(befehl));
    }

    // A fetched code ties the box to the company, where it waits unassigned;
    // only a typed one ties it to a plant.
    void codeVomDashboard_data() {
        QTest::addColumn<QString>("getippt");
        QTest::addColumn<QJsonArray>("ablauf");
        QTest::addColumn<QString>("satz");
        const QString geholt = "Die Box ist über den Code aus dem Dashboard bei deinem Betrieb "
                               "angemeldet und erscheint dort als „nicht zugewiesen“; dort lässt "
                               "sie sich einer Anlage zuweisen.";
        QTest::newRow("ohne getippten Code") << "" << reihe({fertig()}) << geholt;
        // The board is pulled before it can confirm the code, so the sentence says the code is
        // deposited and announces the assignment for later.
        QTest::newRow("ohne getippten Code, abgezogen")
            << ""
            << reihe({meldet("installiert"), {{"status", QJsonValue()}}, {{"abziehen", true}}})
            << "Der Code aus dem Dashboard ist hinterlegt: Sie erscheint danach bei deinem "
               "Betrieb als „nicht zugewiesen“.";
        // A token is present here as well, but the typed code takes precedence and leads to the
        // sentence about the plant.
        QTest::newRow("getippter Code gewinnt")
            << "AB2CD3" << reihe({fertig()})
            << "Die Box ist über den Beitrittscode ihrer Anlage zugeordnet.";
    }

    void codeVomDashboard() {
        QFETCH(QString, getippt);
        QFETCH(QJsonArray, ablauf);
        QFETCH(QString, satz);
        // Clears what earlier rows left behind; the count of issued codes below depends on it.
        dashboard.zuruecksetzen();
        const QString token = dashboard.tokenAnlegen(QStringLiteral("Elektro Huber"));
        QVERIFY(w->stecke({{"ablauf", ablauf}, {"beitritt_ergebnis", "angenommen"}}));
        const Beobachtung b = fuehreAus(getippt, Testdaten::kurz(), {}, token);
        QVERIFY2(b.zeile().endsWith(satz), qPrintable(b.zeile()));
        // The promise of a plant may appear only with a typed code, because a fetched one leads to
        // the company without a plant.
        QVERIFY2(!b.zeile().contains("gleich an ihrer Anlage") || !getippt.isEmpty(),
                 qPrintable(b.zeile()));
        const QStringList vergeben = dashboard.codes(token);
        // Exactly one code is fetched when none was typed. With a typed code none may be issued,
        // so the job must not fetch one and then discard it.
        QCOMPARE(vergeben.size(), getippt.isEmpty() ? 1 : 0);
        // first() is evaluated only in the row type whose count was just confirmed as 1, so it
        // never runs on an empty list.
        QCOMPARE(brett().beitrittscode().value_or(""),
                 getippt.isEmpty() ? vergeben.first() : getippt);
    }

    void erlaubteCodesMitOundI() {
        QVERIFY(w->stecke({{"ablauf", reihe({fertig()})}}));
        const Lyraeintrag e = lyraEintrag();
        Stand stand;
        Kern::lyraAuftrag(stand, e.geraet, e.liste, e.basis, "OIOIOI", {}, Testdaten::kurz());
        QCOMPARE(brett().beitrittscode().value_or(""), QStringLiteral("OIOIOI"));
    }

    // Each row replaces one top-level key of the list: with null, with an object lacking the
    // needed entry, or with a value of the wrong type. An erststart object without a script gets a
    // more specific message, which names the file.
    void geraetelisteOhneLyraAngaben_data() {
        QTest::addColumn<QJsonObject>("liste");
        QTest::addColumn<QString>("zeile");
        const QString fehlt = "FEHLER: Die Geräteliste enthält keine Angaben zur Lyra für den Mac.";
        QTest::newRow("ohne fremd") << QJsonObject{{"fremd", QJsonValue()}} << fehlt;
        QTest::newRow("ohne adb_mac")
            << QJsonObject{{"fremd", QJsonObject{{"upgrade_tool_mac", 1}}}} << fehlt;
        QTest::newRow("erststart kein Wörterbuch") << QJsonObject{{"erststart", "x"}} << fehlt;
        QTest::newRow("ohne Skript")
            << QJsonObject{{"erststart", QJsonObject{}}}
            << "FEHLER: Für „Erststart-Skript“ fehlt die Prüfsumme in der Geräteliste.";
    }

    // No board is plugged in, so the expected messages also show that the list is checked before
    // the search; otherwise the job would complain about a missing Lyra.
    void geraetelisteOhneLyraAngaben() {
        QFETCH(QJsonObject, liste);
        QVERIFY(w->schreibeListe({}, liste));
        QTEST(fuehreAus().zeile(), "zeile");
    }

    // The cases that end fast with the product's own waits, through the real executable.
    void befehlszeile_data() {
        QTest::addColumn<QJsonObject>("board");
        // The exit code follows the kind of closing line: 0 for ERGEBNIS, 1 for FEHLER.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("zeile");
        QTest::newRow("schon eingerichtet")
            << QJsonObject{{"env", "HARDWARE_ID=ems-00ff\n"}} << 0
            << "ERGEBNIS: Diese Lyra ist schon eingerichtet · Kennung ems-00ff. Es wurde nichts "
               "geändert. Zum Neu-Einrichten zuerst „Auf Werkszustand zurücksetzen“ wählen.";
        // The day is a single digit padded with a second space, and it must still be read as
        // 01.01.2026.
        QTest::newRow("zu alt")
            << QJsonObject{{"uname", "#1 SMP PREEMPT Thu Jan  1 00:00:00 UTC 2026"}} << 1
            << "FEHLER: Das Werks-Image dieser Lyra ist zu alt (Stand 01.01.2026, nötig ab "
               "14.10.2026). Zuerst oben „Auf Werkszustand zurücksetzen“ wählen (spielt das neue "
               "Werks-Image auf), danach noch einmal einrichten.";
        QTest::newRow("falsches Modell")
            << QJsonObject{{"modell", "Raspberry Pi 4"}} << 1
            << "FEHLER: Am USB hängt ein Gerät, aber keine Lyra (Luckfox Lyra PLC).";
        QTest::newRow("gleich fertig")
            << QJsonObject{{"ablauf", reihe({fertig("ems-1c")})},
                           {"beitritt_ergebnis", "angenommen"}}
            << 0
            << "ERGEBNIS: Lyra fertig eingerichtet · Kennung ems-1c. Die Box ist über den "
               "Beitrittscode ihrer Anlage zugeordnet.";
    }

    void befehlszeile() {
        QFETCH(QJsonObject, board);
        QVERIFY(w->stecke(board));
        // Every row passes the same typed code, even those that end before it is needed, so an
        // unused code must not change the outcome.
        const Programmlauf lauf =
            starteProgramm({"--auftrag", "lyra", "--code", "ab2c-d3", "--ziel", "egal"},
                           {{"TORVIFLASH_QUELLE", w->quelle()},
                            {"TORVIFLASH_ORDNER", daten->pfad()},
                            {"TORVIFLASH_SYSTEM", QString()}});
        QTEST(lauf.code, "code");
        // Trimmed first, so that the newline at the end of the output does not make the last
        // element an empty string.
        const QStringList zeilen = QString::fromUtf8(lauf.aus).trimmed().split('\n');
        QTEST(zeilen.last(), "zeile");
        // Failures are reported on standard output too, so the error stream has to stay empty even
        // with exit code 1.
        QVERIFY(lauf.fehler.isEmpty());
        const bool gefunden = !zeilen.last().contains("keine Lyra");
        // Anchored at both ends, so only a log line consisting of time, two spaces and this text
        // counts. It must appear once, or not at all for a foreign device.
        QCOMPARE(zeilen.filter(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  Lyra gefunden$")).size(),
                 gefunden ? 1 : 0);
    }

    // A board that prints a megabyte in one line: the line is cut, with a
    // note, on the console and in the log file.
    void langeAusgabeDesBrettsWirdGekuerzt() {
        // 1 << 20 is 1,048,576 characters and contains no date. The job notes that it cannot tell
        // the image's age and continues, which is why exit code 0 is expected below.
        const QString uname(1 << 20, QLatin1Char('x'));
        QVERIFY(w->stecke({{"uname", uname}, {"ablauf", reihe({fertig()})}}));
        // A separate folder, so the log file holds this run alone and the count of matching lines
        // is exact.
        const Datenordner eigener;
        const Programmlauf lauf =
            starteProgramm({"--auftrag", "lyra"}, {{"TORVIFLASH_QUELLE", w->quelle()},
                                                   {"TORVIFLASH_ORDNER", eigener.pfad()},
                                                   {"TORVIFLASH_SYSTEM", QString()}});
        QCOMPARE(lauf.code, 0);
        const QString anfang = "Stand des Werks-Images nicht erkannt: ";
        // The limit of 4096 characters includes the beginning of the message: that takes 38, so
        // 4058 of the x remain. The note gives the full length before cutting, 38 + 1,048,576 =
        // 1,048,614.
        const QString gekuerzt =
            anfang + QString(4096 - anfang.size(), QLatin1Char('x')) +
            QStringLiteral(" … [gekürzt, %1 Zeichen]").arg(anfang.size() + uname.size());
        const QStringList zeilen = QString::fromUtf8(lauf.aus).split('\n');
        const QStringList echo = zeilen.filter(anfang);
        QCOMPARE(echo.size(), 1);
        // The first 10 characters are the time and two spaces, which are not part of the message
        // that is cut.
        QCOMPARE(echo[0].mid(10), gekuerzt);
        const QStringList datei = eigener.protokoll().split('\n').filter(anfang);
        QCOMPARE(datei.size(), 1);
        // The file's line carries 11 more characters in front; after them it must equal the
        // console line, time included.
        QCOMPARE(datei[0].mid(11), echo[0]);
        // Catches a second way out for the long text: even if the checked line is cut, no other
        // output may carry the megabyte.
        QVERIFY(lauf.aus.size() < 100000);
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestLyraAuftrag)
#include "tst_lyraauftrag.moc"
