/*
 * Runs the factory reset job end to end and compares its last output line, its displays, the
 * board's flash log and the files left on disk with what each case expects. Typically a test plugs
 * a scripted board into the workshop, starts the job through setzeZurueck and passes a watcher
 * that reacts to displays, either by writing files the scripted tool waits for or by cancelling.
 * Three tests start the program itself instead. The workshop is shared by the whole run while the
 * data folder is new for each row, so changes to the workshop must be undone.
 */
#include "lyra/lyra.h"
#include "platform/plattform.h"
#include "tests/support/datenordner.h"
#include "tests/support/lyra/lyralauf.h"
#include "tests/support/programmlauf.h"
#include "tests/support/prozessgruppe.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>
#include <memory>

#ifdef TORVI_SHIM_FLUSHFEHLER
#include "tests/support/shims/vorladen.h"
#endif

namespace {

const QString DANACH = "Soll sie wieder ein Plexon werden: im Dashboard bei dieser Box "
                       "„Neuinstallation freigeben“ drücken (falls sie dort schon stand) und hier "
                       "„Einrichten“ starten.";
// Must stay below DANACH: both are built at run time in the order they are written, and the sum
// would otherwise read a string that is not constructed yet.
const QString WIEDER_DA = "ERGEBNIS: Lyra ist im Werkszustand · Werks-Image aufgespielt, die Lyra "
                          "läuft wieder (Stand 14.10.2026). " +
                          DANACH;
// The placeholder takes the last two non-empty lines the tool printed, joined by one space; the
// rows of werkszustandEndet_data show the exact spacing.
const QString NICHT_FERTIG = "FEHLER: Das Aufspielen ist nicht fertig geworden (%1). Lyra "
                             "angesteckt lassen und noch einmal starten. Startet sie nicht mehr: "
                             "mit gedrückter USER-Taste anstecken, dann noch einmal starten.";

QJsonArray zeilen(std::initializer_list<const char*> liste) {
    QJsonArray a;
    for (const char* z : liste)
        a << QString::fromUtf8(z);
    return a;
}

} // namespace

// The factory reset against the real adb client, the board simulator and the
// scripted upgrade_tool: image unpacked and checked, board switched and
// flashed, and its restart checked.
class TestLyraWerkszustand : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit;
    // Built once in initTestCase and shared by the tests, so whatever a test changes in it is
    // still there for the next one.
    std::unique_ptr<Lyrawerkstatt> w;
    // Replaced before each test row, so no row finds an image that another one unpacked.
    std::unique_ptr<Datenordner> daten;

    // Runs one reset job to its end and returns what was seen of it. The watcher is handed the
    // job's status object along with each display, which is how tests cancel from inside it; an
    // empty watcher just lets the job run.
    Beobachtung setzeZurueck(const Takt& takt = Testdaten::kurz(),
                             const std::function<void(Stand&, const StandBild&)>& zusehen = {},
                             const QString& code = {}) {
        Auftrag auftrag;
        auftrag.code = code;
        auftrag.modus = Auftragsmodus::werkszustand;
        auftrag.takt = takt;
        return lyraLauf(auftrag, zusehen);
    }

    // A progress display the scripted tool holds its output for, after line `zeile`.
    struct Halt {
        // Counted from 0, as in the board's "halte_nach" list; the two must name the same line, or
        // the tool waits for a file that nobody writes.
        int zeile;
        const char* schritt;
        double prozent;
    };

    // Lets the tool go on once the job has shown each display: a look at the
    // job's status may come late, and a display that lasts a moment is missed.
    std::function<void(Stand&, const StandBild&)> freigabe(const QList<Halt>& halte) const {
        // The list is captured by value because callers pass a temporary that is gone before the
        // job runs. Comparing the doubles with == works since the expected percentages are whole
        // numbers, which a double holds exactly. A display seen twice merely writes the same file
        // again.
        return [this, halte](Stand&, const StandBild& bild) {
            for (const Halt& h : halte)
                if (bild.schritt == QString::fromUtf8(h.schritt) && bild.prozent == h.prozent)
                    Testdaten::schreibe(brettDatei(QStringLiteral("weiter-%1").arg(h.zeile)),
                                        "ja\n");
        };
    }

    // The unpacked image is named after the checksum of its raw bytes, not of the gzip file, so a
    // new factory image gets a new name in the cache.
    QString rohImage() const {
        return QDir(daten->datei("cache")).filePath(w->werksSha() + ".img");
    }

    QString brettDatei(const QString& name) const {
        return QDir(w->brett()->ordner()).filePath(name);
    }

    // Nothing of the scripted tool may be left running (its helper shares its
    // command line, which names the board's folder), and it must not have
    // ended on its own.
    void werkzeugIstWeg() {
        // Waits up to a minute for the processes to vanish, then looks at the process group led by
        // the first reported one, which also finds a child with a different command line. A failed
        // check returns from this helper only, so the calling test still goes on to its next line.
        QTRY_COMPARE_WITH_TIMEOUT(lebendeMit(w->brett()->ordner()), QList<pid_t>(), 60000);
        if (const QList<pid_t> pids = gemeldeteProzesse(brettDatei("werkzeug-pids"));
            !pids.isEmpty())
            QCOMPARE(lebendeInGruppe(pids.first()), QList<pid_t>());
        QVERIFY(!QFile::exists(brettDatei("von_selbst")));
    }

    // One entry for each image written to the current board. Tests compare the whole list, so a
    // second flash of the same image would fail them just as a missing one does.
    QStringList geflasht() const {
        return QString::fromUtf8(
                   Testdaten::lies(QDir(w->brett()->ordner()).filePath("flashprotokoll")))
            .split('\n', Qt::SkipEmptyParts);
    }

    // Looks for partly written files in all subfolders and returns their paths, so that a failed
    // comparison names the leftovers.
    static QStringList teilDateien(const QString& ordner) {
        QStringList liste;
        QDirIterator it(ordner, {"*.teil"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            liste << it.next();
        return liste;
    }

  private slots:
    void initTestCase() {
        QVERIFY(arbeit.isValid());
        // Needs the temporary folder checked above, since the workshop is set up inside it.
        LYRAWERKSTATT(w, arbeit.path());
    }

    void init() { daten = std::make_unique<Datenordner>(); }

    // Qt Test calls this after a failed row as well, so a board never stays plugged in for the
    // next one. The boards go first, while the data folder still exists.
    void cleanup() {
        w->zieheAlle();
        daten.reset();
    }

    // The workshop lives inside the temporary folder, so it is taken down here, before the folder
    // is removed along with the test object.
    void cleanupTestCase() { w.reset(); }

    void laufendesBrettWirdGeflasht() {
        QVERIFY(w->stecke({{"env", "HARDWARE_ID=ems-00ff\n"},
                           {"flash", QJsonObject{{"halte_nach", QJsonArray{10, 17}}}}}));
        const Beobachtung b =
            setzeZurueck(Testdaten::kurz(), freigabe({{10, "Werks-Image wird aufgespielt", 25},
                                                      {17, "Werks-Image wird geprüft", 50}}));
        QCOMPARE(b.zeile(), WIEDER_DA);
        QCOMPARE(geflasht(), QStringList{w->werksSha()});
        // The raw image stays in the cache after a successful reset, which is what lets the next
        // one skip the unpacking.
        QCOMPARE(Testdaten::sha(Testdaten::lies(rohImage())), w->werksSha());
        QCOMPARE(teilDateien(daten->pfad()), QStringList());

        // Checks that each line was logged, not in which order. The line is also the failure
        // message, so a miss tells which one is absent.
        for (const char* zeile :
             {"Lyra auf Werkszustand · Image: Lyra-Werks-Image 2026-10",
              "Werks-Image entpackt und geprüft", "Diese Lyra war als Plexon ems-00ff eingerichtet",
              "Lyra wird in den Bespiel-Modus geschaltet", "Lyra im Bespiel-Modus (Loader)",
              "upgrade_tool: Download Boot Start", "upgrade_tool: Download Firmware Success",
              "upgrade_tool: Upgrade firmware ok.", "Werks-Image aufgespielt (Upgrade firmware ok)",
              "Lyra startet neu"})
            QVERIFY2(b.protokolliert(zeile), zeile);
        // Percentages only as the tool reported them; lines with one are not logged.
        QVERIFY(b.anzeigen.contains(
            Anzeige{"Werks-Image wird aufgespielt", "USB-Kabel nicht abziehen.", 25}));
        QVERIFY(b.anzeigen.contains(
            Anzeige{"Werks-Image wird geprüft", "USB-Kabel nicht abziehen.", 50}));
        // Progress belongs to the display alone: a single percent sign anywhere in the log fails
        // the test.
        QVERIFY(b.ende.protokoll.filter("%").isEmpty());
        // Unpacking reports bytes of the whole while gunzip runs (it may be done before).
        QVERIFY(b.protokolliert("Werks-Image wird entpackt"));
        // The total is 3 << 20 = 3,145,728 bytes, put into words by the same function the program
        // uses. Displays without a text are skipped, because the step can show before a byte count
        // exists.
        for (const Anzeige& a : b.anzeigen)
            if (a.schritt == "Werks-Image wird entpackt" && !a.text.isEmpty())
                QVERIFY2(a.text.endsWith(" von " + Kern::groesse(3 << 20)), qPrintable(a.text));
        QVERIFY(b.zeigte("Lyra startet neu", "Das dauert etwa eine Minute."));

        // The tool was told to write unbuffered; without that it prints at the end only.
        QDirIterator ini(daten->pfad(), {"config.ini"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(ini.hasNext());
        // The keys keep their places: the setting is switched on where its commented line stood,
        // as in the default configuration that werkzeugSchreibtUngepuffert writes back.
        QCOMPARE(Testdaten::lies(ini.next()),
                 QByteArray("[Setting]\nlog_level=INFO\nstdout_buffer_off=1\nlanguage=en\n"));
    }

    // Three resets share one data folder: the first unpacks, the second finds a good raw image,
    // the third a damaged one. The board is plugged in anew each time because a finished reset
    // leaves it running and no longer in loader mode.
    void rohesImageWirdWiederverwendetOderErsetzt() {
        QVERIFY(w->stecke({{"modus", "loader"}}));
        Beobachtung b = setzeZurueck();
        QCOMPARE(b.zeile(), WIEDER_DA);
        QVERIFY(b.protokolliert("Werks-Image entpackt und geprüft"));

        // Same list again: checked, not fetched or unpacked.
        w->zieheAlle();
        QVERIFY(w->stecke({{"modus", "loader"}}));
        b = setzeZurueck();
        QCOMPARE(b.zeile(), WIEDER_DA);
        QVERIFY(!b.protokolliert("Werks-Image laden"));
        QVERIFY(!b.protokolliert("Werks-Image wird entpackt"));
        // Reuse still includes a check of the file, and that check is what lets the third run
        // below notice the damage.
        QVERIFY(b.protokolliert("Werks-Image prüfen"));

        // A raw image changed on disk is unpacked anew.
        QVERIFY(Testdaten::schreibeAn(rohImage(), 1000, "kaputt"));
        w->zieheAlle();
        QVERIFY(w->stecke({{"modus", "loader"}}));
        b = setzeZurueck();
        QCOMPARE(b.zeile(), WIEDER_DA);
        QVERIFY(b.protokolliert("Werks-Image entpackt und geprüft"));
        // The file was replaced, not just rejected: its content matches the checksum again.
        QCOMPARE(Testdaten::sha(Testdaten::lies(rohImage())), w->werksSha());
        // A single entry after three resets means that the log read here belongs to the board
        // plugged in last.
        QCOMPARE(geflasht(), QStringList{w->werksSha()});
    }

    void beschaedigtesWerksImage_data() {
        QTest::addColumn<QByteArray>("gz");
        const QByteArray gut = Testdaten::lies(QDir(w->quelle()).filePath("lyra-werk.img.gz"));
        // Half a file still begins with a valid gzip header, so the damage shows up only while
        // unpacking; the next row fails at the header already.
        QTest::newRow("abgeschnitten") << gut.left(gut.size() / 2);
        QTest::newRow("kein gzip") << QByteArray("das ist kein gzip");
        // One flipped bit in the gzip trailer leaves the compressed data intact, so the mismatch
        // can be found only after everything has been unpacked.
        QByteArray falsch = gut;
        falsch[falsch.size() - 6] = char(falsch[falsch.size() - 6] ^ 1); // length field
        QTest::newRow("Länge falsch") << falsch;
    }

    void beschaedigtesWerksImage() {
        QFETCH(QByteArray, gz);
        const QByteArray roh = w->werksImage();
        const QByteArray gut = Testdaten::lies(QDir(w->quelle()).filePath("lyra-werk.img.gz"));
        // The raw bytes stay those of the good image, so the list promises a checksum that the
        // damaged archive cannot deliver. The list is written after the swap so that it describes
        // the file now being served.
        w->setzeWerksImage(gz, roh);
        QVERIFY(w->schreibeListe());
        QVERIFY(w->stecke({{"modus", "loader"}}));
        const Beobachtung b = setzeZurueck();
        // Put back before the result is compared: a failed check leaves the function at once, and
        // later tests would then get the damaged image.
        w->setzeWerksImage(gut, roh);
        QVERIFY(w->schreibeListe());
        QCOMPARE(
            b.zeile(),
            QStringLiteral("FEHLER: Das Werks-Image ist beschädigt. Bitte noch einmal starten."));
        // Neither the final name nor a partial file may remain, or a later reset could pick up
        // broken bytes. The board must not have been written to either.
        QVERIFY(!QFile::exists(rohImage()));
        QCOMPARE(teilDateien(daten->pfad()), QStringList());
        QCOMPARE(geflasht(), QStringList());
    }

    // Each row scripts a board and gives the last line the job must end with. Some rows end in a
    // result although the restart could not be confirmed, because by then the image is already on
    // the board.
    void werkszustandEndet_data() {
        QTest::addColumn<QJsonObject>("board");
        QTest::addColumn<QString>("zeile");
        QTest::newRow("schon im Loader-Modus") << QJsonObject{{"modus", "loader"}} << WIEDER_DA;
        QTest::newRow("Maskrom") << QJsonObject{{"modus", "maskrom"}} << WIEDER_DA;
        // With two devices in loader mode the job picks neither and asks for a single one.
        QTest::newRow("zwei im Loader-Modus")
            << QJsonObject{{"modus", "loader"}, {"weitere_loader", 1}}
            << "FEHLER: Es sind mehrere Rockchip-Geräte im Bespiel-Modus angesteckt. Bitte nur "
               "eine Lyra anstecken.";
        // Shows how the message quotes the tool. The empty line is dropped and the last two others
        // are joined by one space without trimming: "Download Firmware Fail", a space and "
        // Error: write lba failed  " give the three spaces in the middle and the two at the end.
        QTest::newRow("Fehler des Werkzeugs")
            << QJsonObject{{"modus", "loader"},
                           {"flash",
                            QJsonObject{{"code", 1},
                                        {"zeilen", zeilen({"Download Image... (50%)\r",
                                                           "Download Firmware Fail",
                                                           "  Error: write lba failed  ", ""})}}}}
            << NICHT_FERTIG.arg("Download Firmware Fail   Error: write lba failed  ");
        // No exit code is scripted here; the missing success line alone makes it a failure. The
        // quote again holds the last two lines, with the carriage return gone and "Download Boot
        // Start" left out.
        QTest::newRow("ohne Upgrade firmware ok")
            << QJsonObject{{"modus", "loader"},
                           {"flash", QJsonObject{{"zeilen", zeilen({"Download Boot Start",
                                                                    "Download Image... (100%)\r",
                                                                    "Upgrade firmware done?"})}}}}
            << NICHT_FERTIG.arg("Download Image... (100%) Upgrade firmware done?");
        // The tool reports success, yet the board comes back with its old installation, so the
        // check after the restart must turn this into an error.
        QTest::newRow("alte Installation bleibt")
            << QJsonObject{{"env", "HARDWARE_ID=ems-00ff\n"},
                           {"flash", QJsonObject{{"alte_installation", true}}}}
            << "FEHLER: Die Lyra hat nach dem Aufspielen noch die alte Installation. Bitte "
               "melden.";
        // The board stays off after flashing. That counts as a result and not as an error, but the
        // text promises only that it is restarting.
        QTest::newRow("kein Brett nach dem Neustart")
            << QJsonObject{{"modus", "loader"}, {"flash", QJsonObject{{"danach", "aus"}}}}
            << "ERGEBNIS: Lyra ist im Werkszustand · Das Werks-Image ist aufgespielt, die Lyra "
               "startet neu. " +
                   DANACH;
        // The board does come back, but its kernel version string carries no date to report, so
        // the wording is the same as for a board that was not seen again.
        QTest::newRow("neuer Kern ohne Datum")
            << QJsonObject{{"modus", "loader"}, {"flash", QJsonObject{{"uname", "#2 SMP"}}}}
            << "ERGEBNIS: Lyra ist im Werkszustand · Das Werks-Image ist aufgespielt, die Lyra "
               "startet neu. " +
                   DANACH;
        // The board ignores the switch to loader mode, so the job has to run out of attempts and
        // explain the way with the button.
        QTest::newRow("wechselt nicht in den Loader-Modus")
            << QJsonObject{{"bleibt_bei_neustart", true}}
            << "FEHLER: Die Lyra wechselt nicht in den Bespiel-Modus. USB-Kabel abziehen, "
               "USER-Taste gedrückt halten, Kabel wieder anstecken, Taste nach 3 Sekunden "
               "loslassen und noch einmal starten.";
        QTest::newRow("fremdes Gerät")
            << QJsonObject{{"modell", "Pixel 7"}}
            << "FEHLER: Am USB hängt ein Gerät, aber keine Lyra (Luckfox Lyra PLC).";
    }

    void werkszustandEndet() {
        QFETCH(QJsonObject, board);
        QFETCH(QString, zeile);
        QVERIFY(w->stecke(board));
        // The expected text selects the limit to shorten. "startet neu. " occurs only in the two
        // rows whose restart stays unconfirmed; WIEDER_DA says "läuft wieder" and keeps the normal
        // limit, which it needs for the board to return.
        Takt takt = Testdaten::kurz();
        // The limits these rows reach: nothing the board does ends them sooner.
        if (zeile.contains("startet neu. ")) takt.lyraNeustartFrist = 1;
        if (zeile.contains("wechselt nicht")) takt.lyraLoaderVersuche = 5;
        const Beobachtung b = setzeZurueck(takt);
        // QTEST compares with the column of the current row and names the row when it fails.
        QTEST(b.zeile(), "zeile");
        QVERIFY(b.ende.fertig);
        QCOMPARE(w->brett()->brett().unbekannt(), QStringList());
        // A board in loader mode is flashed without a word to adb.
        if (board.contains("modus"))
            QVERIFY(!w->brett()->brett().befehle().contains("cat /proc/device-tree/model"));
    }

    // No board is plugged in, and cleanup has removed those of earlier tests. The search therefore
    // runs through its seven attempts, showing the hint about the cable on the way.
    void keinBrett() {
        Takt takt = Testdaten::kurz();
        takt.lyraSuchVersuche = 7;
        const Beobachtung b = setzeZurueck(takt);
        QCOMPARE(b.zeile(),
                 "FEHLER: Keine Lyra gefunden. Die Lyra mit dem USB-C-Kabel an den Mac anstecken, "
                 "eine Minute warten und noch einmal starten. Startet sie nicht mehr: USER-Taste "
                 "gedrückt halten, USB-Kabel anstecken, Taste nach 3 Sekunden loslassen und noch "
                 "einmal starten.");
        QVERIFY(b.zeigte("Lyra wird gesucht",
                         "Falls nichts passiert: USB-Kabel einmal ab- und wieder anstecken."));
    }

    void schaetzungBisDasWerkzeugMeldet() {
        // The tool stays silent until the estimate has reached its cap.
        QVERIFY(w->stecke({{"modus", "loader"}, {"flash", QJsonObject{{"freigabe", true}}}}));
        Takt takt = Testdaten::kurz();
        // About 57 steps to the cap: five of them come even where the machine
        // wakes the estimating thread half a second late.
        takt.lyraSchaetzPause = 0.05;
        // The bar reaches 95 percent after 0.95 * 3 = 2.85 seconds, and 2.85 / 0.05 gives the 57
        // steps. With each step half a second late it is 2.85 / 0.55, still five.
        takt.lyraSchaetzDauer = 3;
        const QString freigabe = brettDatei("freigabe");
        // Estimate and real report differ in their text: only the estimate names the three
        // minutes. Releasing the tool on that text at 95 percent proves that the cap was reached
        // without a word from the tool.
        const Beobachtung b = setzeZurueck(takt, [&](Stand&, const StandBild& bild) {
            if (bild.text == "Das dauert etwa 3 Minuten. USB-Kabel nicht abziehen." &&
                bild.prozent == 95)
                Testdaten::schreibe(freigabe, {});
        });
        QCOMPARE(b.zeile(), WIEDER_DA);
        QList<double> geschaetzt;
        for (const Anzeige& a : b.anzeigen)
            if (a.text == "Das dauert etwa 3 Minuten. USB-Kabel nicht abziehen.")
                geschaetzt << a.prozent;
        // Comes before the checks below, which read the first, second and last entry and would be
        // invalid on an empty list.
        QVERIFY2(geschaetzt.size() >= 5, qPrintable(QString::number(geschaetzt.size())));
        QCOMPARE(geschaetzt.first(), 0.0);
        QVERIFY(std::is_sorted(geschaetzt.begin(), geschaetzt.end()));
        QVERIFY(geschaetzt[1] > 0);
        QCOMPARE(geschaetzt.last(), 95.0); // never more before the tool speaks
        // Once the tool reports, estimates stop (one already under way may still land).
        bool gemeldet = false;
        int spaet = 0;
        for (const Anzeige& a : b.anzeigen) {
            if (a.text == "USB-Kabel nicht abziehen.") gemeldet = true;
            if (gemeldet && a.text == "Das dauert etwa 3 Minuten. USB-Kabel nicht abziehen.")
                ++spaet;
        }
        QVERIFY(spaet <= 1);
    }

    // However large the number the tool prints, the bar stays within 0 to 100.
    void prozentDesWerkzeugsBleibtImBereich() {
        QVERIFY(w->stecke({{"modus", "loader"},
                           {"flash", QJsonObject{{"zeilen", zeilen({"Download Image... (250%)\r",
                                                                    "Check Image... (999%)\r",
                                                                    "Upgrade firmware ok."})},
                                                 {"halte_nach", QJsonArray{0, 1}}}}}));
        const Beobachtung b =
            setzeZurueck(Testdaten::kurz(), freigabe({{0, "Werks-Image wird aufgespielt", 100},
                                                      {1, "Werks-Image wird geprüft", 100}}));
        QCOMPARE(b.zeile(), WIEDER_DA);
        QVERIFY(b.anzeigen.contains(
            Anzeige{"Werks-Image wird aufgespielt", "USB-Kabel nicht abziehen.", 100}));
        QVERIFY(b.anzeigen.contains(
            Anzeige{"Werks-Image wird geprüft", "USB-Kabel nicht abziehen.", 100}));
        for (const Anzeige& a : b.anzeigen)
            QVERIFY2(a.prozent <= 100, qPrintable(QString::number(a.prozent)));
    }

    // The tool's config.ini ends with exactly one active stdout_buffer_off=1.
    void werkzeugSchreibtUngepuffert_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QByteArray>("danach");
        // A commented setting is turned into an active one in its place, whatever value it had.
        QTest::newRow("ausgeschaltet mit 0")
            << QByteArray("[Setting]\n#stdout_buffer_off=0\nlanguage=en\n")
            << QByteArray("[Setting]\nstdout_buffer_off=1\nlanguage=en\n");
        // Where an active line exists, that one is corrected and the comment beside it stays
        // untouched.
        QTest::newRow("aktiv mit 0, daneben ein Kommentar")
            << QByteArray("[Setting]\n#stdout_buffer_off=1\nstdout_buffer_off=0\n")
            << QByteArray("[Setting]\n#stdout_buffer_off=1\nstdout_buffer_off=1\n");
        // Of two active lines the first is kept with 1 and the second removed, so no later line
        // can override it.
        QTest::newRow("zweimal aktiv")
            << QByteArray("[Setting]\nstdout_buffer_off=1\nlog_level=INFO\nstdout_buffer_off=0\n")
            << QByteArray("[Setting]\nstdout_buffer_off=1\nlog_level=INFO\n");
    }

    void werkzeugSchreibtUngepuffert() {
        QFETCH(QByteArray, ini);
        QVERIFY(w->setzeWerkzeugKonfiguration(ini));
        QVERIFY(w->stecke({{"modus", "loader"}}));
        const Beobachtung b = setzeZurueck();
        // The default configuration goes back before the checks, since one that fails would skip
        // this and leave the changed file to later tests.
        QVERIFY(w->setzeWerkzeugKonfiguration(
            "[Setting]\nlog_level=INFO\n#stdout_buffer_off=\nlanguage=en\n"));
        QCOMPARE(b.zeile(), WIEDER_DA);
        QDirIterator datei(daten->pfad(), {"config.ini"}, QDir::Files,
                           QDirIterator::Subdirectories);
        QVERIFY(datei.hasNext());
        QTEST(Testdaten::lies(datei.next()), "danach");
    }

    void abbruchBeimEntpacken() {
        QVERIFY(w->stecke({{"modus", "loader"}}));
        // The watcher cancels at the first sight of the unpacking step, so the job must stop
        // before the raw image gets its final name and before the board is touched.
        const Beobachtung b =
            setzeZurueck(Testdaten::kurz(), [](Stand& stand, const StandBild& bild) {
                if (bild.schritt == "Werks-Image wird entpackt") stand.setzeAbbruch(true);
            });
        QCOMPARE(b.zeile(), QStringLiteral("FEHLER: Abgebrochen."));
        QVERIFY(!QFile::exists(rohImage()));
        QCOMPARE(geflasht(), QStringList());
    }

    void abbruchWaehrendDesAufspielens() {
        // The tool waits for a release that never comes; it obeys the request to end.
        QVERIFY(w->stecke({{"modus", "loader"}, {"flash", QJsonObject{{"freigabe", true}}}}));
        // Cancelling only once the flashing step is displayed makes sure that it is the flashing
        // which gets interrupted, not a step before it.
        const Beobachtung b =
            setzeZurueck(Testdaten::kurz(), [](Stand& stand, const StandBild& bild) {
                if (bild.schritt == "Werks-Image wird aufgespielt") stand.setzeAbbruch(true);
            });
        QCOMPARE(b.zeile(), QStringLiteral("FEHLER: Abgebrochen."));
        QCOMPARE(geflasht(), QStringList());
    }

    // An upgrade_tool that ignores the request to end (and a helper it
    // started) is killed after the grace period, with everything it started:
    // at a cancel, at the time limit, and when it hangs at listing the
    // devices. The last is named as the tool, not taken for a missing board.
    void taubesWerkzeugEndet_data() {
        QTest::addColumn<QJsonObject>("board");
        QTest::addColumn<bool>("abbruch");
        QTest::addColumn<double>("flashFrist");
        QTest::addColumn<double>("listenFrist");
        QTest::addColumn<QString>("zeile");
        // Shared by the first two rows: the same hanging tool is ended once by a cancel and once
        // by the time limit.
        const QJsonObject haengt{{"modus", "loader"}, {"flash", QJsonObject{{"haengt", true}}}};
        QTest::newRow("Abbruch beim Aufspielen")
            << haengt << true << 1800.0 << 20.0 << "FEHLER: Abgebrochen.";
        // Just the limit under test is short; 1800 and 20 seconds are out of reach for the others.
        // The message counts whole minutes, so 3 seconds read as 0.
        QTest::newRow("Zeitgrenze beim Aufspielen")
            << haengt << false << 3.0 << 20.0
            << "FEHLER: upgrade_tool hat nach 0 Minuten nicht fertig gemeldet.";
        QTest::newRow("Geräteliste hängt")
            << QJsonObject{{"modus", "loader"}, {"ld_haengt", true}} << false << 1800.0 << 3.0
            << "FEHLER: upgrade_tool hat nach 3 s nicht geantwortet. Die Lyra vom USB abziehen, "
               "wieder anstecken und noch einmal starten.";
    }

    void taubesWerkzeugEndet() {
        QFETCH(QJsonObject, board);
        QFETCH(bool, abbruch);
        QVERIFY(w->stecke(board));
        Takt takt = Testdaten::kurz();
        QFETCH(double, flashFrist);
        QFETCH(double, listenFrist);
        takt.lyraFlashFrist = flashFrist;
        takt.lyraListenFrist = listenFrist;
        const QString pids = brettDatei("werkzeug-pids");
        // Waits until two processes are reported, the tool and its helper. An earlier cancel could
        // end the job before the helper exists, and its removal would go untested.
        const Beobachtung b = setzeZurueck(takt, [&](Stand& stand, const StandBild& bild) {
            if (abbruch && bild.schritt == "Werks-Image wird aufgespielt" &&
                gemeldeteProzesse(pids).size() >= 2)
                stand.setzeAbbruch(true);
        });
        QTEST(b.zeile(), "zeile");
        werkzeugIstWeg();
        QCOMPARE(geflasht(), QStringList());
    }

    void geraetelisteOhneWerksImage_data() {
        QTest::addColumn<QJsonObject>("geraet");
        QTest::addColumn<QJsonObject>("liste");
        QTest::addColumn<QString>("zeile");
        const QString fehlt = "FEHLER: Die Geräteliste enthält noch kein Werks-Image für die Lyra.";
        const QString unvollstaendig =
            "FEHLER: Die Angaben zum Werks-Image in der Geräteliste sind unvollständig.";
        const QJsonObject image{
            {"datei", "lyra-werk.img.gz"}, {"sha256", QString(64, 'a')}, {"groesse", 10}};
        // Lays the given fields over the basic image entry, which lacks the checksum and size of
        // the raw image. Each row adds these two in a broken or incomplete form.
        const auto mit = [&](const QJsonObject& zusatz) {
            QJsonObject i = image;
            for (auto it = zusatz.begin(); it != zusatz.end(); ++it)
                i.insert(it.key(), it.value());
            return QJsonObject{{"werkszustand", QJsonObject{{"image", i}}}};
        };
        QTest::newRow("ohne werkszustand")
            << QJsonObject{{"werkszustand", QJsonValue()}} << QJsonObject() << fehlt;
        QTest::newRow("ohne image")
            << QJsonObject{{"werkszustand", QJsonObject{}}} << QJsonObject() << fehlt;
        // The image entry is in order here, but the list offers no flashing tool for the Mac,
        // which leads to the same message as a missing image.
        QTest::newRow("ohne upgrade_tool_mac")
            << QJsonObject() << QJsonObject{{"fremd", QJsonObject{{"adb_mac", 1}}}} << fehlt;
        QTest::newRow("63 Ziffern") << mit({{"sha256_roh", QString(63, 'a')}, {"groesse_roh", 10}})
                                    << QJsonObject() << unvollstaendig;
        // In a regular expression "$" also matches before a final newline, so a pattern ending
        // that way would let these 65 characters pass.
        QTest::newRow("Zeilenende nach der Summe")
            << mit({{"sha256_roh", QString(64, 'a') + "\n"}, {"groesse_roh", 10}}) << QJsonObject()
            << unvollstaendig;
        QTest::newRow("Größe 0") << mit({{"sha256_roh", QString(64, 'A')}, {"groesse_roh", 0}})
                                 << QJsonObject() << unvollstaendig;
        QTest::newRow("ohne Größe")
            << mit({{"sha256_roh", QString(64, 'a')}}) << QJsonObject() << unvollstaendig;
        // 1e300 is a valid JSON number but far beyond a 64-bit integer, so it has to be refused
        // before it is converted.
        QTest::newRow("Größe zu groß")
            << mit({{"sha256_roh", QString(64, 'a')}, {"groesse_roh", 1e300}}) << QJsonObject()
            << unvollstaendig;
    }

    void geraetelisteOhneWerksImage() {
        QFETCH(QJsonObject, geraet);
        QFETCH(QJsonObject, liste);
        QVERIFY(w->schreibeListe(geraet, liste));
        // No board is plugged in, yet the message is about the list: its content is checked before
        // the search for a board begins.
        const Beobachtung b = setzeZurueck();
        QVERIFY(w->schreibeListe());
        QTEST(b.zeile(), "zeile");
    }

    void ungueltigerCodeAuchBeimZuruecksetzen() {
        QVERIFY(w->stecke({{"modus", "loader"}}));
        // A reset has no use for a join code on this board, but an invalid one still stops the job
        // before anything is flashed.
        const Beobachtung b = setzeZurueck(Testdaten::kurz(), {}, "ABCDEI");
        QCOMPARE(b.zeile(), QStringLiteral("FEHLER: Der Beitrittscode ist ungültig."));
        QCOMPARE(geflasht(), QStringList());
    }

    void befehlszeileImLoaderModus() {
        QVERIFY(w->stecke({{"modus", "loader"}}));
        const Programmlauf lauf = starteProgramm({"--auftrag", "lyra", "--werkszustand"},
                                                 {{"TORVIFLASH_QUELLE", w->quelle()},
                                                  {"TORVIFLASH_ORDNER", daten->pfad()},
                                                  {"TORVIFLASH_SYSTEM", QString()}});
        QCOMPARE(lauf.code, 0);
        // Trimmed first, so that the final newline does not leave an empty string as the last
        // line.
        const QStringList ausgabe = QString::fromUtf8(lauf.aus).trimmed().split('\n');
        QCOMPARE(ausgabe.last(), WIEDER_DA);
        // The program indents log lines by two spaces, unlike the result line, which starts at the
        // margin.
        QVERIFY(!ausgabe.filter("  Lyra im Bespiel-Modus (Loader)").isEmpty());
        QCOMPARE(geflasht(), QStringList{w->werksSha()});
    }

    // A disk that will not make the unpacked image durable: it never takes
    // the raw image's name (a power cut could leave other bytes under it),
    // nothing of it stays, and the board is left alone.
    void werksImageNichtGesichert() {
#ifndef TORVI_SHIM_FLUSHFEHLER
        QSKIP("Die LD_PRELOAD-Attrappen gibt es nur unter Linux.");
#else
        QVERIFY(w->stecke({{"modus", "loader"}}));
        // The unpacked bytes are first written under this name, so it is the file whose flush has
        // to fail.
        const QString teil =
            QFileInfo(daten->pfad()).canonicalFilePath() + "/cache/" + w->werksSha() + ".img.teil";
        const Programmlauf lauf = starteProgramm({"--auftrag", "lyra", "--werkszustand"},
                                                 Umgebung{{"TORVIFLASH_QUELLE", w->quelle()},
                                                          {"TORVIFLASH_ORDNER", daten->pfad()},
                                                          {"TORVIFLASH_SYSTEM", QString()}} +
                                                     mitShim(TORVI_SHIM_FLUSHFEHLER, teil, 0));
        QCOMPARE(lauf.code, 1);
        QCOMPARE(letzteZeile(lauf.aus),
                 "FEHLER: Das Werks-Image ließ sich auf dem Mac nicht dauerhaft speichern (" +
                     Plattform::fehlertext(EIO) +
                     "). Bitte den Datenträger des Macs prüfen und noch einmal starten.");
        QVERIFY(!QFile::exists(rohImage()));
        QCOMPARE(teilDateien(daten->pfad()), QStringList());
        QCOMPARE(geflasht(), QStringList());
#endif
    }

    // SIGTERM to the program while the tool hangs deaf: the job ends as
    // cancelled, and the tool with everything it started is gone.
    void befehlszeileEndetBeiSigterm() {
        // Uses QProcess directly because the signal must be sent while the program is still
        // running.
        QVERIFY(w->stecke({{"modus", "loader"}, {"flash", QJsonObject{{"haengt", true}}}}));
        QProcess programm;
        programm.setProcessEnvironment(umgebungMit({{"TORVIFLASH_QUELLE", w->quelle()},
                                                    {"TORVIFLASH_ORDNER", daten->pfad()},
                                                    {"TORVIFLASH_SYSTEM", QString()}}));
        programm.start(TORVI_PROGRAMM, {"--auftrag", "lyra", "--werkszustand"});
        QVERIFY(programm.waitForStarted());
        const QString pids = brettDatei("werkzeug-pids");
        // A signal sent before both processes are reported would test only a cancel ahead of the
        // flashing.
        QTRY_VERIFY_WITH_TIMEOUT(gemeldeteProzesse(pids).size() >= 2, 300000);
        QVERIFY(::kill(pid_t(programm.processId()), SIGTERM) == 0);
        QVERIFY(programm.waitForFinished(300000));
        // Exit code 1 together with the last line shows that the program handled the signal and
        // finished its job, rather than being ended by it.
        QCOMPARE(programm.exitCode(), 1);
        QCOMPARE(letzteZeile(programm.readAllStandardOutput()),
                 QStringLiteral("FEHLER: Abgebrochen."));
        werkzeugIstWeg();
        QCOMPARE(geflasht(), QStringList());
    }
};

// Runs without a graphical session. The include below is needed because the class with Q_OBJECT is
// defined in this source file.
QTEST_GUILESS_MAIN(TestLyraWerkszustand)
#include "tst_lyrawerkszustand.moc"
