/*
 * Checks two decisions of the card check by table. One half puts a fault setting into the
 * environment variable TORVIFLASH_STOERUNG and compares what Kern::stoerung makes of it: a kind
 * with a byte offset, or nothing. The other half fills an Image::Befund by hand, with no card
 * read, and compares the outcome of Image::urteil: silence, a returned hint or a thrown TFFehler,
 * along with the line it leaves in the log of the Stand. The environment is shared by the whole
 * process, so the variable is cleared before every test.
 */
#include "sdcard/pruefung.h"
#include "sdcard/sdcard.h"
#include "tests/support/datenordner.h"
#include "urteilstexte.h"

#include <QTest>

namespace {

constexpr qint64 MiB = 1 << 20;

// The matching log lines with the time cut off, so that a caller can compare whole lines without
// knowing when they were written.
QStringList zeilenMit(const StandBild& bild, const QString& anfang) {
    QStringList treffer;
    for (const QString& z : bild.protokoll)
        if (z.mid(10).startsWith(anfang)) treffer << z.mid(10); // after "HH:mm:ss  "
    return treffer;
}

} // namespace

// The verdict over what the read-back found, and reading the test-mode fault
// setting: pure functions, so they run wherever the program builds.
class TestUrteil : public QObject {
    Q_OBJECT

    Datenordner daten; // the verdict's log lines go here

  private slots:
    // Qt Test runs this before each data row too, so no row sees the setting of the one before.
    void init() { qunsetenv("TORVIFLASH_STOERUNG"); }

    void stoerungNurImTestbetrieb() {
        // A well-formed setting, so that only the false argument can be the reason for getting
        // nothing.
        qputenv("TORVIFLASH_STOERUNG", "fest:12");
        QCOMPARE(Kern::stoerung(false).has_value(), false);
    }

    // An empty "art" marks the rows whose setting must be refused; "ab" is then not compared.
    void stoerungLesen_data() {
        QTest::addColumn<QByteArray>("wert");
        QTest::addColumn<QString>("art");
        QTest::addColumn<qint64>("ab");
        QTest::newRow("fest") << QByteArray("fest:100") << "fest" << 100 * MiB;
        QTest::newRow("wechselnd bei 0") << QByteArray("wechselnd:0") << "wechselnd" << qint64(0);
        QTest::newRow("ende") << QByteArray("ende:512") << "ende" << 512 * MiB;
        QTest::newRow("leere Stücke fallen weg") << QByteArray("::ende::7::") << "ende" << 7 * MiB;
        // 8796093022207 is 2^43 - 1; times 2^20 that is 2^63 - 2^20, which still fits a qint64.
        // One more, in the next row, gives 2^63 and overflows.
        QTest::newRow("größte Zahl")
            << QByteArray("fest:8796093022207") << "fest" << qint64(8796093022207) * MiB;
        QTest::newRow("Überlauf beim Umrechnen") << QByteArray("fest:8796093022208") << "" << 0LL;
        QTest::newRow("mehr als 64 Bit") << QByteArray("fest:99999999999999999999") << "" << 0LL;
        QTest::newRow("nur die Art") << QByteArray("fest") << "" << 0LL;
        // A third piece ties the fault to one card, and stoerungLesen names none in its call.
        QTest::newRow("drei Stücke") << QByteArray("fest:1:2") << "" << 0LL;
        QTest::newRow("negativ") << QByteArray("fest:-1") << "" << 0LL;
        QTest::newRow("mit Vorzeichen") << QByteArray("fest:+1") << "" << 0LL;
        QTest::newRow("keine Zahl") << QByteArray("fest:1x") << "" << 0LL;
        QTest::newRow("Leerzeichen") << QByteArray("fest: 1") << "" << 0LL;
        QTest::newRow("unbekannte Art") << QByteArray("Fest:1") << "" << 0LL;
        QTest::newRow("leer") << QByteArray("") << "" << 0LL;
    }

    void stoerungLesen() {
        QFETCH(QByteArray, wert);
        QFETCH(QString, art);
        QFETCH(qint64, ab);
        qputenv("TORVIFLASH_STOERUNG", wert);
        const auto s = Kern::stoerung(true);
        QCOMPARE(s.has_value(), !art.isEmpty());
        if (s) {
            QCOMPARE(s->art, art);
            QCOMPARE(s->ab, ab);
            QCOMPARE(s->wechselnd(), art == "wechselnd");
        }
    }

    // Of several cards only the one named gets the fault.
    void stoerungFuerEineKarte_data() {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<bool>("gestoert");
        QTest::newRow("die genannte Karte") << "disk5" << true;
        QTest::newRow("eine andere Karte") << "disk4" << false;
        // "disk50" begins with "disk5", so this row fails if names are compared by prefix.
        QTest::newRow("Name nur am Anfang gleich") << "disk50" << false;
    }

    void stoerungFuerEineKarte() {
        QFETCH(QString, disk);
        QFETCH(bool, gestoert);
        qputenv("TORVIFLASH_STOERUNG", "ende:24:disk5");
        const auto s = Kern::stoerung(true, disk);
        QCOMPARE(s.has_value(), gestoert);
        if (s) QCOMPARE(s->ab, 24 * MiB);
        // Without a third piece the fault applies to whichever card is asked about.
        qputenv("TORVIFLASH_STOERUNG", "ende:24");
        QVERIFY(Kern::stoerung(true, disk));
    }

    void ohneVariableKeineStoerung() {
        qunsetenv("TORVIFLASH_STOERUNG");
        QVERIFY(!Kern::stoerung(true));
    }

    // n is how many sections were wrong at first reading, z how many of them were right at the
    // second. At most one of "hinweis" and "fehler" is filled: a hint lets the job pass, an error
    // ends it.
    void urteil_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<qint64>("z");
        QTest::addColumn<bool>("echt");
        QTest::addColumn<bool>("summeStimmt");
        QTest::addColumn<QString>("hinweis");
        QTest::addColumn<QString>("fehler");
        const QString zwischen = QStringLiteral("an %1 Stellen zwischen 8 MB und 1,0 GB");
        QTest::newRow("alles richtig") << 0LL << 0LL << false << true << ""
                                       << "";
        // No section is wrong, yet the total differs: the sum alone must be enough to fail.
        QTest::newRow("Gesamtsumme falsch")
            << 0LL << 0LL << false << false << ""
            << "Die Karte hat die Daten nicht richtig gespeichert (Prüfung nach dem Schreiben "
               "fehlgeschlagen). Bitte eine andere SD-Karte verwenden.";
        // With z equal to n every wrong section read correctly the second time, which puts the
        // blame on the reader and not the card.
        QTest::newRow("Leser einmal")
            << 1LL << 1LL << false << true << leserHinweis("an einer Stelle") << "";
        QTest::newRow("Leser dreimal")
            << 3LL << 3LL << true << true << leserHinweis("an 3 Stellen") << "";
        QTest::newRow("eine Stelle")
            << 1LL << 0LL << false << true << "" << beschaedigt("an einer Stelle (bei 8 MB)");
        QTest::newRow("ab einer Stelle nichts mehr")
            << 2LL << 0LL << false << true << "" << gefaelscht("8 MB");
        // Differs from the row above only in "echt": real content among the wrong places turns the
        // verdict from counterfeit to damaged.
        QTest::newRow("echte Daten zwischen zwei Stellen")
            << 2LL << 0LL << true << true << "" << beschaedigt(zwischen.arg(2));
        // One good second reading out of three does not clear the card, but it does rule out the
        // counterfeit verdict.
        QTest::newRow("eine von drei beim zweiten Lesen richtig")
            << 3LL << 1LL << false << true << "" << beschaedigt(zwischen.arg(3));
    }

    void urteil() {
        QFETCH(qint64, n);
        QFETCH(qint64, z);
        QFETCH(bool, echt);
        QFETCH(bool, summeStimmt);
        QFETCH(QString, hinweis);
        QFETCH(QString, fehler);
        Image::Befund b;
        b.bloecke = 300;
        b.falsch = n;
        b.zweitRichtig = z;
        // Whole-number division: n of 1, 2 and 3 gives 0, 1 and 1, the last figure in the expected
        // log line.
        b.einheitlich = n / 2;
        b.echterInhalt = echt;
        // Set apart even for n = 1, so one expected log line serves all rows; the message for a
        // single place names only the first.
        if (n > 0) b.erster = 8 * MiB, b.letzter = 1024 * MiB;
        Sha256 s;
        b.gesamt = s.ende();
        const QString erwartet = Kern::hex(b.gesamt);
        // The matching sum is given in capitals, so the comparison has to ignore case.
        const QString angegeben = summeStimmt ? erwartet.toUpper() : QString(64, '0');

        Stand stand;
        QString bekommen, geworfen;
        try {
            bekommen = Image::urteil(stand, b, angegeben).value_or(QString());
        } catch (const TFFehler& f) {
            // A throw leaves "bekommen" empty, so the two comparisons below also prove that hint
            // and error never come together.
            geworfen = f.text;
        }
        QCOMPARE(bekommen, hinweis);
        QCOMPARE(geworfen, fehler);
        // The log is read after a throw as well: the figures must be there even when the verdict
        // is an error, in exactly one line.
        const QStringList pruefung = zeilenMit(stand.lesen(), "Prüfung: ");
        if (n == 0)
            QVERIFY(pruefung.isEmpty());
        else
            QCOMPARE(pruefung,
                     QStringList{QStringLiteral(
                                     "Prüfung: %1 von 300 Abschnitten (je 4 MB) beim ersten Lesen "
                                     "falsch, erster bei 8 MB, letzter bei 1,0 GB; beim zweiten "
                                     "Lesen richtig: %2; nur Nullen oder FF: %3")
                                     .arg(n)
                                     .arg(z)
                                     .arg(n / 2)});
    }
};

QTEST_GUILESS_MAIN(TestUrteil)
#include "tst_urteil.moc"
