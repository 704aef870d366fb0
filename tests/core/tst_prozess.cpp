/*
 * Runs real programs through Kern::prozess, prozessRoh and prozessLive and checks what comes back:
 * the exit code, both output streams, the lines handed to the callback and the texts of time limit
 * and cancel errors. Scripts and data go into temporary folders first. Where program and test must
 * keep an order, they signal through files: a script writes its process ids, or waits until the
 * line callback has created a file. The plist tests feed documents to the reader, directly and as
 * the output of a command. Elapsed times are compared only with wide bounds, so load hardly
 * decides a result.
 */
#include "core/core.h"
#include "tests/support/datenordner.h"
#include "tests/support/prozessgruppe.h"
#include "tests/support/testdaten.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <plist/plist.h>
#include <system_error>
#include <thread>

namespace {

const QString SH = QStringLiteral("/bin/sh");

// The limit is not what these runs test: generous, so a loaded machine cannot reach it.
Kern::ProzessErgebnis sh(const QString& befehl, double zeitgrenze = 300, bool ohneAusgabe = false) {
    // The whole command is one argument after -c, so quotes, redirections and $$ in the test rows
    // are read by the shell and not by the caller.
    return Kern::prozess(SH, {QStringLiteral("-c"), befehl}, zeitgrenze, ohneAusgabe);
}

// TotalSize needs more than 32 bits, so a reader that narrows integers would be noticed. The ä is
// given as its two UTF-8 bytes, independent of the encoding of the source.
const char XML_PLIST[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<plist version=\"1.0\"><dict>\n"
                         "<key>WholeDisks</key><array><string>disk4</string></array>\n"
                         "<key>TotalSize</key><integer>31914983424</integer>\n"
                         "<key>RemovableMedia</key><true/>\n"
                         "<key>MediaName</key><string>SD Karte \xc3\xa4</string>\n"
                         "</dict></plist>\n";

// The binary form is built at run time with libplist. Size is 2^32, the first value that 32
// unsigned bits cannot hold, and WritableMedia is false, so that a stored false can be told from a
// missing field.
QByteArray binaerPlist() {
    plist_t wurzel = plist_new_dict();
    plist_dict_set_item(wurzel, "ParentWholeDisk", plist_new_string("disk3"));
    plist_dict_set_item(wurzel, "WritableMedia", plist_new_bool(0));
    plist_dict_set_item(wurzel, "Size", plist_new_uint(4294967296ULL));
    char* roh = nullptr;
    uint32_t laenge = 0;
    plist_to_bin(wurzel, &roh, &laenge);
    // QByteArray copies the bytes, so the buffer can be given back right after. The three items
    // belong to the dictionary once they are set and are freed together with it.
    QByteArray daten(roh, laenge);
    plist_to_bin_free(roh);
    plist_free(wurzel);
    return daten;
}

} // namespace

class TestProzess : public QObject {
    Q_OBJECT

    Datenordner ordner;
    // One folder for all test functions and rows: a file written by one is still there for the
    // next.
    QTemporaryDir tmp;

    // Scripts pass 0700 so that they can be started directly; data files leave the mode out.
    QString schreibe(const QString& name, const QByteArray& inhalt,
                     std::optional<mode_t> modus = std::nullopt) {
        return Testdaten::schreibe(tmp.filePath(name), inhalt, modus);
    }

  private slots:
    void ergebnisseEinesLaufs_data() {
        QTest::addColumn<QString>("befehl");
        QTest::addColumn<bool>("ohneAusgabe");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("aus");
        QTest::addColumn<QString>("fehler");
        QTest::newRow("getrennte Kanäle")
            << "echo aus; echo fehl >&2; exit 3" << false << 3 << "aus\n"
            << "fehl\n";
        // The command still writes to both streams, but neither text comes back; the exit code
        // does.
        QTest::newRow("ohne Ausgabe") << "echo aus; echo fehl >&2" << true << 0 << ""
                                      << "";
        // Octal 377 is the byte FF, which never occurs in UTF-8 and becomes U+FFFD. The pair 303
        // 244 is a valid ä and stays.
        QTest::newRow("kaputtes UTF-8 repariert")
            << "printf 'a\\377b\\303\\244'" << false << 0 << QStringLiteral("a\uFFFDbä") << "";
        // The shell ends itself, $$ being its own id. The expected code is the bare signal number
        // 15, not the 128 + 15 that a shell would report for a child.
        QTest::newRow("Signal") << "kill -TERM $$" << false << 15 << ""
                                << "";
    }

    void ergebnisseEinesLaufs() {
        QFETCH(QString, befehl);
        QFETCH(bool, ohneAusgabe);
        const auto e = sh(befehl, 300, ohneAusgabe);
        QTEST(e.code, "code");
        QTEST(e.aus, "aus");
        QTEST(e.fehler, "fehler");
    }

    void zeitgrenzeNenntGanzeSekunden() {
        QElapsedTimer uhr;
        uhr.start();
        try {
            Kern::prozess(QStringLiteral("/bin/sleep"), {QStringLiteral("300")}, 2.5);
            QFAIL("keine Zeitgrenze");
        } catch (const TFFehler& f) {
            // The fraction is dropped, 2.5 becoming 2, and the program is named without its
            // folder.
            QCOMPARE(f.text, QStringLiteral("sleep hat nach 2 s nicht geantwortet."));
        }
        // Far from the 300 s the program would take.
        QVERIFY(uhr.elapsed() < 150000);
    }

    // A tool that ignores the request to end and has started a helper that
    // ignores it too: the time limit and the cancel end both, once the grace
    // period is over, and neither finishes its work on its own.
    void taubesWerkzeugEndetMitSeinerGruppe_data() {
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("abbruch");
        QTest::addColumn<QString>("fehler");
        QTest::newRow("Zeitgrenze") << false << false << "taub.sh hat nach 1 s nicht geantwortet.";
        QTest::newRow("Abbruch") << false << true << "Abgebrochen.";
        QTest::newRow("live, Zeitgrenze")
            << true << false << "taub.sh hat nach 0 Minuten nicht fertig gemeldet.";
        // After a cancel the live run returns its result instead of throwing, so no error text is
        // expected, unlike in the plain run.
        QTest::newRow("live, Abbruch") << true << true << "";
    }

    void taubesWerkzeugEndetMitSeinerGruppe() {
        QFETCH(bool, live);
        QFETCH(bool, abbruch);
        QTemporaryDir ort;
        // Short sleeps in a loop: what stays is the shell, found by its command line.
        const QString skript = Testdaten::schreibe(
            ort.filePath(QStringLiteral("taub.sh")),
            "#!/bin/sh\ntrap '' TERM\ncd \"$(dirname \"$0\")\"\n"
            "warte() { i=0; while [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done; }\n"
            "if [ \"$1\" = helfer ]; then warte; exit 0; fi\n"
            "\"$0\" helfer &\necho $$ > pids; echo $! >> pids\nwarte\necho ja > von_selbst\n",
            0700);
        // The script writes its own id first, then that of the helper, which is the same script
        // called with the argument helfer. Both ignore TERM and loop 1200 times for 0.1 s, at
        // least two minutes. Only a script that gets through its loop undisturbed writes
        // von_selbst.
        const QString pids = ort.filePath(QStringLiteral("pids"));
        Takt takt;
        // The script ignores the first request to end, so every row has to sit out this grace
        // period; a small value keeps the rows short.
        takt.nachfrist = 0.2;
        Stand stand;
        // Stays without a thread in the time limit rows, hence the joinable() check further down.
        // In the cancel rows it polls for the two ids at most 12000 times with 10 ms between,
        // about two minutes.
        std::thread abbrecher;
        if (abbruch)
            abbrecher = std::thread([&] {
                // Once the helper runs; a tool that never gets there is cancelled all the same.
                for (int i = 0; i < 12000 && gemeldeteProzesse(pids).size() < 2; ++i)
                    QThread::msleep(10);
                stand.setzeAbbruch(true);
            });
        const QString fehler = Testdaten::fehlerVon([&] {
            if (live)
                Kern::prozessLive(
                    skript, {}, abbruch ? 300 : 1, stand, [](const QString&) {}, takt);
            else if (abbruch)
                Kern::prozess(skript, {}, 300, stand, takt);
            else
                Kern::prozess(skript, {}, 1, false, takt);
        });
        // The thread uses stand and pids by reference, so it must be over before they go.
        // Destroying a std::thread that is still joinable would also end the whole test program.
        if (abbrecher.joinable()) abbrecher.join();
        QTEST(fehler, "fehler");
        // Script and helper both run from a path inside ort, so a survivor of either kind would be
        // found here.
        QCOMPARE(lebendeMit(ort.path()), QList<pid_t>());
        // The limit of one second may strike before the script has written its ids; then there is
        // no group to look up. The first id, the script's own, serves as the group id.
        if (const QList<pid_t> gemeldet = gemeldeteProzesse(pids); !gemeldet.isEmpty())
            QCOMPARE(lebendeInGruppe(gemeldet.first()), QList<pid_t>());
        QVERIFY(!QFile::exists(ort.filePath(QStringLiteral("von_selbst"))));
    }

    // A program that talks far more than any tool should: the run keeps the
    // first TF_AUSGABE bytes of each stream and reads the rest away, so the
    // program still finishes and the memory stays bounded.
    void zuVielAusgabeWirdGekappt() {
        // Both amounts are far more than a pipe holds. If reading stopped at the limit, head would
        // block while writing and the run would hit its time limit; exit code 0 shows that the
        // rest was read away.
        const auto e =
            Kern::prozessRoh(SH,
                             {QStringLiteral("-c"),
                              QStringLiteral("head -c 40000000 /dev/zero; "
                                             "head -c 20000000 /dev/zero >&2; echo fertig >&2")},
                             300);
        QCOMPARE(e.code, 0);
        QCOMPARE(e.aus.size(), TF_AUSGABE);
        QCOMPARE(e.fehler.size(), TF_AUSGABE);

        Stand stand;
        qsizetype zeilen = 0;
        // Twenty million x without a single line end: at least two calls of the callback show that
        // such a stretch is handed on in pieces and not gathered into one line.
        const auto live = Kern::prozessLive(
            SH, {QStringLiteral("-c"), QStringLiteral("head -c 20000000 /dev/zero | tr '\\0' x")},
            300, stand, [&](const QString&) { ++zeilen; });
        QCOMPARE(live.code, 0);
        // The live run may keep up to 65536 more than the limit, so this is a bound and not an
        // exact size.
        QVERIFY(live.aus.size() <= TF_AUSGABE + 65536);
        QVERIFY(zeilen >= 2);
    }

    void fehlendesProgrammWirftSystemfehler() {
        // A program that cannot be started is reported by another exception type than a time
        // limit, which throws TFFehler.
        QVERIFY_THROWS_EXCEPTION(std::system_error,
                                 Kern::prozess(QStringLiteral("/gibt/es/nicht"), {}));
    }

    void enkelMitOffenerAusgabeHaeltNichtAuf() {
        // The grandchild keeps stdout open; the run still ends and keeps what it can.
        QTemporaryDir ort;
        const QString enkel = ort.filePath(QStringLiteral("enkel"));
        Takt kurz;
        // The shell exits at once, but the sleep in the background has inherited its stdout, so no
        // end of file comes for 300 s. The run must stop reading on its own, here after 0.5.
        kurz.ausgabeNachlauf = 0.5;
        QElapsedTimer uhr;
        uhr.start();
        const auto e = Kern::prozess(
            SH,
            {QStringLiteral("-c"),
             QStringLiteral("(sleep 300 & echo $! > '%1') ; echo fehl >&2").arg(enkel)},
            120, false, kurz);
        // The grandchild is ended before the checks, because a failing QCOMPARE leaves the
        // function at once and the sleep would stay behind.
        const QList<pid_t> uebrig = gemeldeteProzesse(enkel);
        for (const pid_t p : uebrig)
            ::kill(p, SIGKILL);
        QCOMPARE(e.code, 0);
        // Makes sure that there really was a grandchild holding the output; without one the test
        // would prove nothing.
        QCOMPARE(uebrig.size(), 1);
        // Far from the 300 s the grandchild holds the output.
        QVERIFY(uhr.elapsed() < 150000);
    }

    void liveZerlegtZeilenBeiCrUndLf() {
        // The last piece follows only once the lines before it have arrived, so
        // none of them can slip into the end that is not split.
        const QString gesehen = tmp.filePath(QStringLiteral("teilstueck-gesehen"));
        // The pauses make teil and stueck arrive apart, though they are one line. The last c has
        // no line end and is printed only after the callback has created the file.
        const QString skript =
            schreibe(QStringLiteral("zeilen.sh"),
                     "#!/bin/sh\nprintf 'a\\r\\nb\\n  \\n'; sleep 0.3; printf 'teil'; sleep 0.3; "
                     "printf 'stueck\\n'\nwhile [ ! -e '" +
                         gesehen.toUtf8() + "' ]; do sleep 0.05; done\nprintf c\n",
                     0700);
        Stand stand;
        QStringList zeilen;
        QMutex sperre;
        const auto e = Kern::prozessLive(skript, {}, 300, stand, [&](const QString& z) {
            QMutexLocker l(&sperre);
            zeilen << z;
            if (z == QLatin1String("teilstueck")) Testdaten::schreibe(gesehen, {});
        });
        QCOMPARE(e.code, 0);
        // The CR LF after a yields no empty line of its own, the line of two blanks is left out,
        // and c is missing because no line end follows it.
        QCOMPARE(zeilen, (QStringList{"a", "b", "teilstueck"}));
        // The collected output is not touched by the splitting: CR, blank line and the unfinished
        // c are all in it.
        QCOMPARE(e.aus, QStringLiteral("a\r\nb\n  \nteilstueck\nc"));
    }

    // Only blanks and tabs make a piece empty; other white space is something to show.
    void liveLaesstNurLeerzeichenUndTabsWeg_data() {
        QTest::addColumn<QByteArray>("ausgabe");
        QTest::addColumn<QStringList>("zeilen");
        QTest::newRow("Leerzeichen und Tabs") << QByteArray(" \t \n\t\nx\n") << QStringList{"x"};
        QTest::newRow("Seitenvorschub") << QByteArray("\f\nx\n") << QStringList{"\f", "x"};
        // The piece is kept with the blanks around it: they count only for the question whether it
        // is empty and are not trimmed away.
        QTest::newRow("vertikaler Tab") << QByteArray(" \v \n") << QStringList{" \v "};
        QTest::newRow("geschütztes Leerzeichen")
            << QByteArray("\xc2\xa0\n") << QStringList{QStringLiteral("\u00a0")};
    }

    void liveLaesstNurLeerzeichenUndTabsWeg() {
        QFETCH(QByteArray, ausgabe);
        const QString daten = schreibe(QStringLiteral("ausgabe.bin"), ausgabe + "ende\n");
        const QString gesehen = tmp.filePath(QStringLiteral("ende-gesehen"));
        // The rows share tmp, so the file of the row before may still be there, and with it the
        // program would not wait at all.
        QFile::remove(gesehen);
        Stand stand;
        QStringList zeilen;
        QMutex sperre;
        // The program waits until its last line has come, so every piece comes while it runs.
        const QString befehl = QStringLiteral("cat '%1'; while [ ! -e '%2' ]; do sleep 0.05; done")
                                   .arg(daten, gesehen);
        Kern::prozessLive(SH, {QStringLiteral("-c"), befehl}, 300, stand, [&](const QString& z) {
            QMutexLocker l(&sperre);
            if (z == QLatin1String("ende"))
                Testdaten::schreibe(gesehen, {});
            else
                zeilen << z;
        });
        QTEST(zeilen, "zeilen");
    }

    void liveLaeuftImOrdnerDesProgramms() {
        const QString skript = schreibe(QStringLiteral("ort.sh"), "#!/bin/sh\npwd\n", 0700);
        Stand stand;
        const auto e = Kern::prozessLive(skript, {}, 300, stand, [](const QString&) {});
        // The path of the temporary folder may lead through symbolic links, so the resolved form
        // is expected. trimmed() takes off the line end of pwd.
        QCOMPARE(e.aus.trimmed(), QFileInfo(tmp.path()).canonicalFilePath());
    }

    void liveAbbruchBeendetKind() {
        Stand stand;
        // prozessLive blocks until the child is gone, so the cancel has to come from a second
        // thread.
        std::thread abbrecher([&] {
            QThread::msleep(300);
            stand.setzeAbbruch(true);
        });
        QElapsedTimer uhr;
        uhr.start();
        // The limit of 600 s lies beyond the 300 s of the sleep, so it cannot be what ends the
        // child.
        const auto e = Kern::prozessLive(QStringLiteral("/bin/sleep"), {QStringLiteral("300")}, 600,
                                         stand, [](const QString&) {});
        abbrecher.join();
        QCOMPARE(e.code, 15); // ended by SIGTERM
        // Far from the 300 s the program would take.
        QVERIFY2(uhr.elapsed() < 150000, qPrintable(QString::number(uhr.elapsed())));
    }

    void liveZeitgrenzeNenntGanzeMinuten() {
        Stand stand;
        try {
            Kern::prozessLive(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 1.5, stand,
                              [](const QString&) {});
            QFAIL("keine Zeitgrenze");
        } catch (const TFFehler& f) {
            // The limit is given in seconds, but the live run names whole minutes: 1.5 s gives 0.
            QCOMPARE(f.text, QStringLiteral("sleep hat nach 0 Minuten nicht fertig gemeldet."));
        }
    }

    void plistAusWerkzeug_data() {
        QTest::addColumn<QString>("befehl");
        QTest::addColumn<bool>("vorhanden");
        const QString xml = schreibe(QStringLiteral("a.plist"), XML_PLIST);
        const QString bin = schreibe(QStringLiteral("b.plist"), binaerPlist());
        const QString liste = schreibe(QStringLiteral("c.plist"),
                                       "<?xml version=\"1.0\"?><plist "
                                       "version=\"1.0\"><array><string>x</string></array></plist>");
        QTest::newRow("XML") << "cat " + xml << true;
        QTest::newRow("binär") << "cat " + bin << true;
        // A complete, valid document still counts for nothing when the command fails.
        QTest::newRow("Exit 1") << "cat " + xml + "; exit 1" << false;
        // Well-formed, but the top element is an array, and the result has to be a map of names to
        // values.
        QTest::newRow("Liste oben") << "cat " + liste << false;
        QTest::newRow("kein plist") << QStringLiteral("echo hallo") << false;
        QTest::newRow("leer") << QStringLiteral("true") << false;
    }

    void plistAusWerkzeug() {
        QFETCH(QString, befehl);
        QFETCH(bool, vorhanden);
        const auto karte = Kern::plist(SH, {QStringLiteral("-c"), befehl});
        QCOMPARE(karte.has_value(), vorhanden);
    }

    void plistTypen() {
        const auto xml = Kern::plistLesen(XML_PLIST);
        QVERIFY(xml);
        QCOMPARE(Kern::feld<QString>(QVariant(*xml), QStringLiteral("MediaName")),
                 QStringLiteral("SD Karte ä"));
        QCOMPARE(Kern::feld<bool>(QVariant(*xml), QStringLiteral("RemovableMedia")), true);
        QCOMPARE(Kern::zahl(QVariant(*xml), QStringLiteral("TotalSize")), 31914983424.0);
        // value(0) gives an empty QVariant for an empty list, so a missing entry fails the
        // comparison instead of aborting the program.
        QCOMPARE(xml->value(QStringLiteral("WholeDisks")).toList().value(0).toString(),
                 QStringLiteral("disk4"));
        // A number is not text, and text is not a number.
        QVERIFY(!Kern::feld<QString>(QVariant(*xml), QStringLiteral("TotalSize")));
        // The third argument is what comes back when the field holds no number, here 7.
        QCOMPARE(Kern::zahl(QVariant(*xml), QStringLiteral("MediaName"), 7), 7.0);

        const auto bin = Kern::plistLesen(binaerPlist());
        QVERIFY(bin);
        // The false must arrive as a value: a field that is missing would not compare equal to it.
        QCOMPARE(Kern::feld<bool>(QVariant(*bin), QStringLiteral("WritableMedia")), false);
        QCOMPARE(Kern::zahl(QVariant(*bin), QStringLiteral("Size")), 4294967296.0);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code that moc makes for it has to be
// included after it.
QTEST_GUILESS_MAIN(TestProzess)
#include "tst_prozess.moc"
