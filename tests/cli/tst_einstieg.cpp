/*
 * Starts the built program as a child process with chosen arguments and environment, then checks
 * its exit code, standard output and standard error; the option lookup Einstieg::wert is called
 * inside the test process instead. Two variables steer what the program finds: TORVIFLASH_QUELLE
 * names a temporary source for the device list, TORVIFLASH_SYSTEM a folder for the helper that
 * holds off sleep. Runs that end by themselves go through starteProgramm, while the desktop case
 * drives QProcess directly because that process has to be killed.
 */
#include "auftrag/auftrag.h"
#include "cli/einstieg.h"
#include "tests/support/datenordner.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"
#ifdef __linux__
#include "tests/support/wachhalter.h"
#endif

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

#ifdef __linux__
// Whether the running process `pid` ignores `signal`, from the kernel's view.
bool ignoriert(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // A process that is already gone has no status file; that counts as "not ignored", so a
    // polling caller simply tries again until its timeout.
    if (!status.open(QIODevice::ReadOnly)) return false;
    // The mask is hexadecimal and signal n sits in bit n-1. SIGPIPE is 13 on Linux, so a mask of
    // 1000 hex shifted right by 12 leaves 1.
    for (const QByteArray& zeile : status.readAll().split('\n'))
        if (zeile.startsWith("SigIgn:"))
            return (zeile.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}
#endif

} // namespace

// The command line as a user meets it: the real executable, its output and exit code.
class TestEinstieg : public QObject {
    Q_OBJECT

    Datenordner ordner;

  private slots:
    void wert_data() {
        QTest::addColumn<QStringList>("argumente");
        QTest::addColumn<QString>("wert");
        QTest::addColumn<bool>("vorhanden");
        QTest::newRow("Wert folgt") << QStringList{"tf", "--ziel", "disk4"} << "disk4" << true;
        QTest::newRow("erstes Vorkommen zählt")
            << QStringList{"tf", "--ziel", "a", "--ziel", "b"} << "a" << true;
        // The option is there but nothing follows it, which must give no value rather than an
        // empty one.
        QTest::newRow("letztes Argument") << QStringList{"tf", "--ziel"} << "" << false;
        QTest::newRow("fehlt") << QStringList{"tf", "--code", "x"} << "" << false;
        // Name and value have to be separate arguments; the joined spelling does not match the
        // option.
        QTest::newRow("kein Gleichheitszeichen")
            << QStringList{"tf", "--ziel=disk4"} << "" << false;
        QTest::newRow("Wert darf wie eine Option aussehen")
            << QStringList{"tf", "--ziel", "--code"} << "--code" << true;
    }

    void wert() {
        QFETCH(QStringList, argumente);
        QFETCH(bool, vorhanden);
        const auto w = Einstieg::wert(argumente, QStringLiteral("--ziel"));
        // A mismatch leaves the function here, so the optional is never dereferenced while it is
        // empty.
        QCOMPARE(w.has_value(), vorhanden);
        if (vorhanden) QTEST(*w, "wert");
    }

    void wlanVorschau_data() {
        QTest::addColumn<QStringList>("argumente");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("aus");
        // The expected text comes from the same Kern::wlanConfig, so this row shows that the text
        // reaches standard output unchanged; wlanVorschauGenauerText pins down the wording itself.
        QTest::newRow("gültig") << QStringList{"--wlan-vorschau", "Werkstatt \"5\"", "geheim123"}
                                << 0 << (Kern::wlanConfig("Werkstatt \"5\"", "geheim123").toUtf8());
        QTest::newRow("Passwort zu kurz")
            << QStringList{"--wlan-vorschau", "Werkstatt", "1234567"} << 1
            << QByteArray("FEHLER: Ein WLAN-Passwort hat 8 bis 63 Zeichen.\n");
        // The limit counts UTF-8 bytes: 17 times two bytes is 34, over 32, although there are just
        // 17 letters.
        QTest::newRow("17 ä") << QStringList{"--wlan-vorschau", QString(17, QChar(0xe4)), ""} << 1
                              << QByteArray("FEHLER: Ein WLAN-Name hat höchstens 32 Zeichen.\n");
        // The preview must win although --medien stands before it and --auftrag after it, so the
        // order of the arguments does not choose the mode.
        QTest::newRow("Vorrang vor späteren Modi")
            << QStringList{"--medien", "--wlan-vorschau", "Netz", "", "--auftrag", "x"} << 0
            << Kern::wlanConfig("Netz", "").toUtf8();
    }

    void wlanVorschau() {
        QFETCH(QStringList, argumente);
        const Programmlauf lauf = starteProgramm(argumente);
        QTEST(lauf.code, "code");
        QTEST(lauf.aus, "aus");
        // Error messages belong on standard output too; standard error stays empty in the good and
        // the bad rows.
        QCOMPARE(lauf.fehler, QByteArray());
    }

    void wlanVorschauGenauerText() {
        const Programmlauf lauf =
            starteProgramm({"--wlan-vorschau", "Werkstatt \"5\"", "geheim123"});
        QVERIFY(lauf.aus.endsWith("        \"Werkstatt \\\"5\\\"\":\n"
                                  "          password: \"geheim123\"\n"));
    }

    void erneuern_data() {
        QTest::addColumn<QStringList>("argumente");
        QTest::addColumn<bool>("mitListe");
        QTest::addColumn<QByteArray>("aus");
        // The program of the build tree is no app bundle.
        QTest::newRow("nicht als App") << QStringList{"--erneuern"} << true
                                       << QByteArray("FEHLER: Das Werkzeug läuft nicht als App.\n");
        QTest::newRow("Vorrang vor dem Aufräumen")
            << QStringList{"--aufraeumen", "--medien", "--erneuern"} << true
            << QByteArray("FEHLER: Das Werkzeug läuft nicht als App.\n");
        // The rest of this message is left open: erneuern() compares the start of the output with
        // this column.
        QTest::newRow("Geräteliste fehlt") << QStringList{"--erneuern"} << false
                                           << QByteArray("FEHLER: Der Update-Server ist nicht");
    }

    void erneuern() {
        QFETCH(QStringList, argumente);
        QFETCH(bool, mitListe);
        QFETCH(QByteArray, aus);
        QTemporaryDir quelle;
        // The file object lives in this block so that its destructor flushes and closes the list
        // before the program starts reading it. Without a list the folder stays empty, which is
        // the "Geräteliste fehlt" case.
        if (mitListe) {
            QFile liste(quelle.filePath("manifest.json"));
            QVERIFY(liste.open(QIODevice::WriteOnly));
            liste.write(R"({"format": 1, "geraete": [{"id": "a", "art": "sd"}],
                            "werkzeug_mac": {"version": "9", "datei": "x.dmg",
                                             "sha256": "00", "groesse": 1}})");
        }
        const Programmlauf lauf = starteProgramm(argumente, {{"TORVIFLASH_QUELLE", quelle.path()}});
        QCOMPARE(lauf.code, 1);
        QVERIFY2(lauf.aus.startsWith(aus), lauf.aus.constData());
        // Exactly one line: it ends with a newline and there is no second one.
        QVERIFY(lauf.aus.endsWith("\n") && lauf.aus.count('\n') == 1);
        QCOMPARE(lauf.fehler, QByteArray());
    }

    // Without a mode the program is the desktop app: it keeps running with
    // its window open and says nothing on the command line.
    void ohneModusOeffnetDieApp_data() {
        QTest::addColumn<QStringList>("argumente");
        QTest::newRow("nichts") << QStringList{};
        QTest::newRow("unbekannte Option") << QStringList{"--gibtsnicht"};
        // From here on a known option lacks a value it needs, such as one of the preview's two.
        // That does not select the mode, so the window opens as if no mode had been given.
        QTest::newRow("Vorschau mit nur einem Wert") << QStringList{"--wlan-vorschau", "Netz"};
        QTest::newRow("Auftrag ohne Wert") << QStringList{"--auftrag"};
        QTest::newRow("Selbsttest ohne Pfad") << QStringList{"--selbsttest"};
    }

    void ohneModusOeffnetDieApp() {
        QFETCH(QStringList, argumente);
        QTemporaryDir leer;
        // Declared after the temporary folder and therefore destroyed before it: if a check below
        // fails, the QProcess destructor ends the program while the folder still exists.
        QProcess app;
        QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
        umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A path inside a fresh, empty folder, so the app finds no device list there and the test
        // does not depend on a real one.
        umgebung.insert(QStringLiteral("TORVIFLASH_QUELLE"), leer.path() + "/fehlt.json");
        app.setProcessEnvironment(umgebung);
        app.start(QStringLiteral(TORVI_PROGRAMM), argumente);
        QVERIFY(app.waitForStarted());
        // Here the timeout is the success: waitForFinished returns false when the process is still
        // running after 1.5 seconds.
        QVERIFY2(!app.waitForFinished(1500), app.readAllStandardError().constData());
#ifdef __linux__
        // The entry has decided for the whole process: a reader that stops
        // early is an error where it happens, no signal that ends the app.
        QTRY_VERIFY_WITH_TIMEOUT(ignoriert(app.processId(), SIGPIPE), 20000);
#endif
        // The app would not end by itself. Waiting after the kill lets QProcess collect the
        // remaining output before it is compared.
        app.kill();
        app.waitForFinished();
        QCOMPARE(app.readAllStandardOutput(), QByteArray());
    }

    // --auftrag keeps the computer awake while its job runs, as the app does;
    // where nothing can, the job runs anyway and its log says so once.
    void auftragHaeltWach_data() {
        QTest::addColumn<bool>("dienst");
        QTest::newRow("mit Sperrdienst") << true;
        QTest::newRow("ohne Sperrdienst") << false;
    }

    void auftragHaeltWach() {
        QFETCH(bool, dienst);
#ifndef __linux__
        QSKIP("Die Sperre gegen den Ruhezustand läuft hier über das System selbst, nicht über ein "
              "Ersatzprogramm, das dieser Test beobachten kann.");
#else
        // With a reachable logind the lock would bypass the helper program, and wach.txt would
        // stay empty even in a correct run.
        if (logindDa())
            QSKIP("systemd-logind ist erreichbar: die Sperre geht dann nicht über das "
                  "Ersatzprogramm, das dieser Test beobachtet.");
        QTemporaryDir system, quelle;
        // No device kind is called "kiste", so the job ends with code 1 in both rows and needs
        // neither card nor image.
        Testdaten::schreibe(quelle.filePath(QStringLiteral("manifest.json")),
                            R"({"format": 1, "geraete": [{"id": "neu", "art": "kiste"}]})");
        // The helper is written as an executable file into the folder named by TORVIFLASH_SYSTEM.
        // In the other row that folder stays empty, which plays a computer without the service.
        if (dienst)
            Testdaten::schreibe(system.filePath(QStringLiteral("systemd-inhibit")), HALTER, 0755);
        const Programmlauf lauf =
            starteProgramm({"--auftrag", "neu"}, {{"TORVIFLASH_QUELLE", quelle.path()},
                                                  {"TORVIFLASH_SYSTEM", system.path()}});
        QCOMPARE(lauf.code, 1);
        QVERIFY2(lauf.aus.endsWith("FEHLER: Diese Geräteart kennt dieses Flash-Werkzeug noch "
                                   "nicht. Bitte die neue Fassung herunterladen.\n"),
                 lauf.aus.constData());
        const QByteArray hinweis = "Der Ruhezustand lässt sich hier nicht verhindern";
        const QByteArray wach = Testdaten::lies(system.filePath(QStringLiteral("wach.txt")));
        // The trace has to begin with the arguments of the lock and close with "los". In the other
        // row there is no trace, and the hint must appear once, not repeatedly.
        if (dienst) {
            QVERIFY2(wach.startsWith("an --what=sleep:idle --who=Torvi Flash --why=") &&
                         wach.endsWith("los\n"),
                     wach.constData());
            QVERIFY(!lauf.aus.contains(hinweis));
        } else {
            QVERIFY(wach.isEmpty());
            QCOMPARE(lauf.aus.count(hinweis), 1);
        }
        QCOMPARE(lauf.fehler, QByteArray());
#endif
    }
};

// The test process needs no window system of its own, since the windows open in the child process.
QTEST_GUILESS_MAIN(TestEinstieg)
#include "tst_einstieg.moc"
