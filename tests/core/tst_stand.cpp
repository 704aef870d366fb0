/*
 * Checks the status of a job: step, detail, percentage, cancel request and log lines, read back as
 * one StandBild through lesen(). A logged line or a new step name goes into the list in memory,
 * into the log file and, if TORVIFLASH_KONSOLE is set, to the console, and the tests compare these
 * places with one another. Kern::protokollDatei writes to the file alone. Tests that look at the
 * file create a Datenordner before anything is logged. Further tests cover a status nested in
 * another, cleaning and cutting of text, the change of the log file and many threads at once.
 */
#include "core/core.h"
#include "tests/support/datenordner.h"
#include "tests/support/mitschnitt.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <cstring>
#include <thread>

class TestStand : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before every test function and every data row, so a variable set by one
    // cannot reach the next, even if that one left early on a failed check.
    void init() { qunsetenv("TORVIFLASH_KONSOLE"); }

    void frischerStand() {
        Datenordner ordner;
        Stand s;
        const StandBild b = s.lesen();
        QCOMPARE(b.schritt, QString());
        QCOMPARE(b.text, QString());
        // -1 is the mark for no percentage, which keeps 0 free as a real value.
        QCOMPARE(b.prozent, -1.0);
        QVERIFY(!b.fertig);
        QVERIFY(!b.fehler);
        QVERIFY(!b.ergebnis);
        QVERIFY(b.protokoll.isEmpty());
        QVERIFY(!s.abbruch());
    }

    void schrittSchreibtNurBeiNeuemNamenEineZeile() {
        Datenordner ordner;
        Stand s;
        s.schritt(QStringLiteral("Karte wird vorbereitet"), QStringLiteral("a"), 10);
        // The same name again replaces detail and percentage but adds no line.
        s.schritt(QStringLiteral("Karte wird vorbereitet"), QStringLiteral("b"), 20);
        QCOMPARE(s.lesen().text, QStringLiteral("b"));
        QCOMPARE(s.lesen().prozent, 20.0);
        s.schritt(QStringLiteral("Karte wird geprüft"));
        const StandBild b = s.lesen();
        // Three calls with two different names, so two lines.
        QCOMPARE(b.protokoll.size(), 2);
        QVERIFY(b.protokoll[0].endsWith(QStringLiteral("  Karte wird vorbereitet")));
        QVERIFY(b.protokoll[1].endsWith(QStringLiteral("  Karte wird geprüft")));
        // A step name alone resets detail and percentage.
        QCOMPARE(b.text, QString());
        QCOMPARE(b.prozent, -1.0);
    }

    void abbruchWirftAbgebrochen() {
        Stand s;
        // Must return quietly while nothing was requested; it stands outside the try, so an
        // exception here fails the test.
        s.pruefeAbbruch();
        s.setzeAbbruch(true);
        try {
            s.pruefeAbbruch();
            QFAIL("kein Fehler");
        } catch (const TFFehler& f) {
            QCOMPARE(f.text, QStringLiteral("Abgebrochen."));
            // The text is also reachable through what(), as UTF-8, for code that only knows
            // std::exception.
            QCOMPARE(QString::fromUtf8(f.what()), QStringLiteral("Abgebrochen."));
        }
    }

    // A card's status within a job: its lines land once, in the job's log and
    // log file, behind the card's name; the job's cancel reaches it, its own
    // step stays its own.
    void kartenstandSchreibtInsProtokollDesAuftrags() {
        Datenordner ordner;
        Stand auftrag;
        // Tied to the job by the constructor; the second argument is put in front of each line as
        // it stands, colon and blank included.
        Stand karte(auftrag, QStringLiteral("disk5: "));
        karte.schritt(QStringLiteral("Karte wird geprüft"), QStringLiteral("1 von 2"), 50);
        karte.log(QStringLiteral("Prüfsumme stimmt"));
        const StandBild b = auftrag.lesen();
        QCOMPARE(b.protokoll.size(), 2);
        QVERIFY(b.protokoll[0].endsWith(QStringLiteral("  disk5: Karte wird geprüft")));
        QVERIFY(b.protokoll[1].endsWith(QStringLiteral("  disk5: Prüfsumme stimmt")));
        QCOMPARE(b.schritt, QString());
        QCOMPARE(b.prozent, -1.0);
        QCOMPARE(karte.lesen().prozent, 50.0);
        // The lines are kept in the job's list only, so the card's own list stays empty.
        QVERIFY(karte.lesen().protokoll.isEmpty());
        QCOMPARE(ordner.protokoll().count(QStringLiteral("disk5: Prüfsumme stimmt")), 1);
        // The shorter text is part of the longer one, so a count of 1 for both means that the line
        // was not written a second time without the name.
        QCOMPARE(ordner.protokoll().count(QStringLiteral("Prüfsumme stimmt")), 1);

        QVERIFY(!karte.abbruch());
        // Set on the job and read through the card: abbruch, ruhe and pruefeAbbruch must all
        // notice it.
        auftrag.setzeAbbruch(true);
        QVERIFY(karte.abbruch());
        QVERIFY(!karte.ruhe(300));
        QVERIFY_THROWS_EXCEPTION(TFFehler, karte.pruefeAbbruch());
    }

    void zeilenTragenZeitImSpeicherUndDatumInDerDatei() {
        Datenordner ordner;
        Stand s;
        s.log(QStringLiteral("erste Zeile"));
        s.log(QStringLiteral("zweite Zeile · ä"));
        const QStringList speicher = s.lesen().protokoll;
        static const QRegularExpression zeit(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
        QCOMPARE(speicher.size(), 2);
        QVERIFY(zeit.match(speicher[0]).hasMatch());
        // Eight characters of time and two blanks come before the text, hence 10.
        QCOMPARE(speicher[1].mid(10), QStringLiteral("zweite Zeile · ä"));

        const QStringList datei = ordner.protokoll().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(datei.size(), 2);
        static const QRegularExpression datum(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  erste Zeile$"));
        QVERIFY2(datum.match(datei[0]).hasMatch(), qPrintable(datei[0]));
        // The file puts the date and one blank, 11 characters, in front of exactly the line that
        // is kept in memory.
        QCOMPARE(datei[1].mid(11), speicher[1]);
    }

    void protokollDateiHaengtAnUndErsetztNie() {
        Datenordner ordner;
        QFile alt(ordner.datei(QStringLiteral("protokoll.txt")));
        QVERIFY(alt.open(QIODevice::WriteOnly));
        alt.write("2020-01-01 alt\n");
        // Closing writes the buffered line out, so it is in the file before the next one is
        // appended.
        alt.close();
        Kern::protokollDatei(QStringLiteral("ohne Uhrzeit"));
        const QStringList zeilen = ordner.protokoll().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(zeilen.size(), 2);
        QCOMPARE(zeilen[0], QStringLiteral("2020-01-01 alt"));
        // Only the date is added here, no time: the time in other lines comes from Stand, not from
        // the function that writes the file.
        QCOMPARE(zeilen[1].mid(11), QStringLiteral("ohne Uhrzeit"));
    }

    void konsoleEchoAuchBeiLeeremWert_data() {
        QTest::addColumn<bool>("gesetzt");
        QTest::newRow("leer gesetzt") << true;
        QTest::newRow("nicht gesetzt") << false;
    }

    void konsoleEchoAuchBeiLeeremWert() {
        QFETCH(bool, gesetzt);
        Datenordner ordner;
        // Set, but empty: what counts is that the variable exists, not what it contains.
        if (gesetzt) qputenv("TORVIFLASH_KONSOLE", "");
        Stand s;
        QByteArray ausgabe;
        {
            // The capture ends with this block, before the checks below can print anything
            // themselves.
            Mitschnitt mitschnitt;
            s.log(QStringLiteral("Echo"));
            ausgabe = mitschnitt.text();
        }
        if (gesetzt)
            QCOMPARE(ausgabe, s.lesen().protokoll[0].toUtf8() + '\n');
        else
            QCOMPARE(ausgabe, QByteArray());
    }

    // Texts from outside (device list, tools, cards) must not forge a line of
    // their own, steer the terminal or cut the record short; in memory, on the
    // console and in the file alike.
    void fremderTextBleibtEineZeile_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("zeile");
        const QString ersatz = QStringLiteral("\ufffd");
        QTest::newRow("Zeilenumbruch") << "Box\nERGEBNIS: gefaelscht"
                                       << "Box ERGEBNIS: gefaelscht";
        QTest::newRow("Wagenrücklauf") << "a\rb"
                                       << "a b";
        // Each of the two characters becomes a blank of its own, so there are two; replacing never
        // changes the length of the text.
        QTest::newRow("CR LF") << "a\r\nb"
                               << "a  b";
        QTest::newRow("Tab, VT, FF") << "a\tb\vc\fd"
                                     << "a b c d";
        QTest::newRow("NEL, Zeilen- und Absatztrenner")
            << QStringLiteral("a\u0085b\u2028c\u2029d") << "a b c d";
        // Only the escape character is replaced. The rest of the sequence stays readable but no
        // longer steers the terminal.
        QTest::newRow("ANSI-Farbe") << "\x1b[31mrot\x1b[0m" << ersatz + "[31mrot" + ersatz + "[0m";
        // The length 3 is needed because a conversion without it would stop at the NUL and lose
        // the b.
        QTest::newRow("NUL") << QString::fromUtf8("a\0b", 3) << "a" + ersatz + "b";
        QTest::newRow("DEL") << "a\x7f"
                             << "a" + ersatz;
        // U+009B does the work of escape and [ in one character, so replacing U+001B alone would
        // not be enough.
        QTest::newRow("C1-Steuerzeichen") << QStringLiteral("a\u009b2Jb") << "a" + ersatz + "2Jb";
        QTest::newRow("Schreibrichtung umgedreht")
            << QStringLiteral(
                   "Box \u202etxt.exe\u202c \u2066a\u2067b\u2068c\u2069 \u202a\u202b\u202d")
            << "Box " + ersatz + "txt.exe" + ersatz + " " + ersatz + "a" + ersatz + "b" + ersatz +
                   "c" + ersatz + " " + ersatz + ersatz + ersatz;
        // U+2065 and U+206A are the direct neighbours of the replaced range U+2066 to U+2069, and
        // U+200F lies outside as well: a range drawn one too wide would show here.
        QTest::newRow("Richtungsmarken daneben bleiben")
            << QStringLiteral("a\u200fb\u2065c\u206ad") << QStringLiteral("a\u200fb\u2065c\u206ad");
        QTest::newRow("Umlaute, geschütztes Leerzeichen, Emoji bleiben")
            << QStringLiteral("Küche\u00a0Süd \U0001F44D")
            << QStringLiteral("Küche\u00a0Süd \U0001F44D");

        // A board may print megabytes without a line end: the line is cut,
        // with a note.
        const QString marke = QStringLiteral(" … [gekürzt, %1 Zeichen]");
        // The note gives the length of the whole text, line end included: 16777216 + 1.
        QTest::newRow("16 MiB") << QString(16 << 20, QLatin1Char('x')) + "\n"
                                << QString(4096, QLatin1Char('x')) + marke.arg((16 << 20) + 1);
        QTest::newRow("genau an der Grenze")
            << QString(4096, QLatin1Char('y')) << QString(4096, QLatin1Char('y'));
        // 4096 characters pass whole, 4097 are cut. Length is counted in UTF-16 units: in the
        // emoji row 4095 z, two units of emoji and two more z make 4099, and the cut falls back to
        // 4095 so as not to split the pair.
        QTest::newRow("ein Zeichen darüber")
            << QString(4097, QLatin1Char('y')) << QString(4096, QLatin1Char('y')) + marke.arg(4097);
        // An emoji across the cut is kept whole or left out, never halved.
        QTest::newRow("Emoji am Schnitt")
            << QString(4095, QLatin1Char('z')) + QStringLiteral("\U0001F44Dzz")
            << QString(4095, QLatin1Char('z')) + marke.arg(4099);
        // The escape is character 4097 and falls away with the cut, so no replacement sign
        // appears.
        QTest::newRow("Steuerzeichen im Rest") << QString(4096, QLatin1Char('\t')) + "\x1b"
                                               << QString(4096, QLatin1Char(' ')) + marke.arg(4097);
    }

    void fremderTextBleibtEineZeile() {
        QFETCH(QString, text);
        QFETCH(QString, zeile);
        Datenordner ordner;
        qputenv("TORVIFLASH_KONSOLE", "1");
        Stand s;
        QByteArray ausgabe;
        {
            Mitschnitt mitschnitt;
            s.log(text);
            ausgabe = mitschnitt.text();
        }
        // The same text once more without Stand, since this way into the file has to clean and cut
        // it too.
        Kern::protokollDatei(text);
        const QStringList speicher = s.lesen().protokoll;
        QCOMPARE(speicher.size(), 1);
        QCOMPARE(speicher[0].mid(10), zeile);
        QCOMPARE(ausgabe, speicher[0].toUtf8() + '\n');
        const QStringList datei = ordner.protokoll().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One line from log and one from the direct call; a line break that got through would make
        // more.
        QCOMPARE(datei.size(), 2);
        QCOMPARE(datei[0].mid(11), speicher[0]);
        QCOMPARE(datei[1].mid(11), zeile);
    }

    // The log file does not grow without end: at 10 MiB it moves to
    // protokoll.txt.1, replacing the one before, and a new file begins.
    void protokollDateiWirdGewechselt() {
        Datenordner ordner;
        const QString datei = ordner.datei(QStringLiteral("protokoll.txt"));
        const QString alt = datei + QStringLiteral(".1");
        constexpr qint64 grenze = 10 << 20;
        // Begins the file anew with one known line and stretches it to the wanted size, without
        // writing megabytes. The stretched part is zero bytes without a line end, so whatever is
        // appended follows them directly.
        const auto fuelle = [&](const QByteArray& anfang, qint64 groesse) {
            QFile f(datei);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(anfang);
            QVERIFY(f.resize(groesse));
        };

        // Just below the size: appended.
        fuelle("2020-01-01 erste\n", grenze - 1);
        Kern::protokollDatei(QStringLiteral("noch dazu"));
        QVERIFY(!QFile::exists(alt));
        // The size is judged before the line is added, so the file may end up larger than the
        // limit by that line.
        QVERIFY(QFileInfo(datei).size() > grenze);

        // At the size: moved aside whole, the new line begins a new file.
        Kern::protokollDatei(QStringLiteral("neu"));
        // The date in the literal is there only for its length, which is the same for every day:
        // 10485759 + 21 bytes.
        QCOMPARE(QFileInfo(alt).size(), grenze - 1 + qsizetype(strlen("2020-01-01 noch dazu\n")));
        QVERIFY(Testdaten::lies(alt).startsWith("2020-01-01 erste\n"));
        QVERIFY(Testdaten::lies(alt).endsWith(" noch dazu\n"));
        QStringList zeilen = ordner.protokoll().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(zeilen.size(), 1);
        QCOMPARE(zeilen[0].mid(11), QStringLiteral("neu"));

        // Only one old file is kept: the next change replaces it.
        fuelle("2021-01-01 zweite\n", grenze);
        Stand s;
        // This time the change is set off through Stand::log, at exactly the limit, which already
        // counts as full.
        s.log(QStringLiteral("danach"));
        QCOMPARE(QFileInfo(alt).size(), grenze);
        QVERIFY(Testdaten::lies(alt).startsWith("2021-01-01 zweite\n"));
        zeilen = ordner.protokoll().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(zeilen.size(), 1);
        QCOMPARE(zeilen[0].mid(11), s.lesen().protokoll[0]);
        // Just protokoll.txt and its one predecessor: nothing is numbered further.
        QCOMPARE(QDir(ordner.pfad()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
    }

    void unbeschreibbarerOrdnerVerliertImSpeicherNichts() {
        Datenordner echt;
        // A regular file where the folder should be: nothing can be created below it.
        QFile sperre(echt.datei(QStringLiteral("datei")));
        QVERIFY(sperre.open(QIODevice::WriteOnly));
        sperre.close();
        // The folder now lies below a regular file, so neither it nor a log file in it can be
        // created.
        qputenv("TORVIFLASH_ORDNER", QFile::encodeName(sperre.fileName() + QStringLiteral("/tf")));
        Stand s;
        s.schritt(QStringLiteral("Schritt"));
        s.log(QStringLiteral("Zeile"));
        Kern::protokollDatei(QStringLiteral("direkt"));
        // The step and the logged line. The direct call goes to the file alone and adds nothing in
        // memory; none of the three may throw.
        QCOMPARE(s.lesen().protokoll.size(), 2);
    }

    void vieleThreadsVerlierenKeineZeile() {
        Datenordner ordner;
        Stand s;
        constexpr int threads = 4, jeThread = 200;
        std::vector<std::thread> arbeiter;
        for (int t = 0; t < threads; ++t)
            arbeiter.emplace_back([&s, t] {
                // jeThread is a constant and needs no capture, while t is captured by value
                // because the loop outside goes on changing it.
                for (int i = 0; i < jeThread; ++i) {
                    s.log(QStringLiteral("t%1 z%2").arg(t).arg(i));
                    // All threads set the same name, so only the first call to arrive writes a
                    // line, whichever thread makes it.
                    s.schritt(QStringLiteral("s"), QString::number(i), i);
                    (void)s.lesen();
                }
            });
        // Counting starts only when all threads are done; before that the totals could still grow.
        for (auto& a : arbeiter)
            a.join();
        // The step changes once, from "" to "s".
        QCOMPARE(s.lesen().protokoll.size(), threads * jeThread + 1);
        // 4 * 200 + 1 = 801 line ends, so the file must have kept as many lines as the memory.
        QCOMPARE(ordner.protokoll().count(QLatin1Char('\n')), threads * jeThread + 1);
    }
};

QTEST_GUILESS_MAIN(TestStand)
#include "tst_stand.moc"
