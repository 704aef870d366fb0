/*
 * Writes compressed test images to loop cards, or runs the read-back alone, and compares both the
 * reported result and the bytes left on the card with what the case expects. Cases inside this
 * process go through mitKarte, which opens the card, runs the call and gathers hint, error, final
 * Stand and leftovers in one Ausgang. Cases that need a preloaded shim start a driver process and
 * read its output instead. The 40 MiB image is built once in initTestCase and shared. Many
 * expectations rest on one rule: the first MiB is zeroed first and gets its real content only
 * after the rest has been read back correctly.
 */
#include "sdcard/pruefung.h"
#include "sdcard/sdcard.h"
#include "tests/support/datenordner.h"
#include "tests/support/karten/leseschranke.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"
#include "tests/support/rueckstaende.h"
#include "tests/support/shims/kartenfolge.h"
#include "tests/support/shims/vorladen.h"
#include "tests/support/testdaten.h"
#include "urteilstexte.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

constexpr qint64 MiB = 1 << 20;
// Ten sections of 4 MB, which is where the "von 10 Abschnitten" in the expected log lines comes
// from. It must stay below the 48 MiB of UNBESCHRIEBEN, so that fill bytes remain behind the image
// to compare against.
constexpr qint64 GROSS = 40 * MiB;

// A card larger than the image, filled with a byte that no write leaves.
const Kartenwunsch UNBESCHRIEBEN{.bytes = 48 * MiB, .fuellung = 0x77};

// Expected for a wrong checksum and equally for streams that are garbage, cut off or shorter than
// stated, so a test that sees this text cannot tell these causes apart.
const QString PASST_NICHT = QStringLiteral(
    "Das Image passt nicht zur Prüfsumme der Geräteliste. Es wurde nichts Brauchbares "
    "geschrieben, bitte noch einmal starten.");
const QString ABGEBROCHEN = QStringLiteral("Abgebrochen.");

// The outcome of one call, and whether it left anything behind.
struct Ausgang {
    // Return value of a call that went through but has a remark, such as a reader that delivered
    // wrong data once. A throw skips the assignment in mitKarte, so hinweis and fehler are not
    // both set; both empty means success without a remark.
    std::optional<QString> hinweis;
    std::optional<QString> fehler;
    // Read after the call has ended, so it holds the last step, the last percentage and the whole
    // log of the run.
    StandBild bild;
    bool sauber = false; // no descriptor and no child left behind
};

// Calls `tun` on the card's raw descriptor with the job's Stand.
template <typename F> Ausgang mitKarte(const Testkarte& karte, Stand& stand, F tun) {
    // The descriptor count is taken before the card is opened and compared after it is closed, so
    // a difference can only come from the call itself. Kern::roh stands outside the try: a card
    // that does not open throws through to the test and is not recorded as fehler.
    Ausgang a;
    const int vorher = offeneDeskriptoren();
    const int fd = Kern::roh(karte.disk());
    try {
        a.hinweis = tun(fd);
    } catch (const TFFehler& f) {
        a.fehler = f.text;
    }
    ::close(fd);
    a.bild = stand.lesen();
    a.sauber = offeneDeskriptoren() == vorher && ohneKinder();
    return a;
}

// Runs the whole write job in this process. A test passes its own Stand when it has to watch the
// job or cancel it from outside; that Stand must outlive the call. Otherwise a local one serves,
// and its content survives only as the copy in Ausgang::bild.
Ausgang schreibe(const Testkarte& karte, const QString& datei, const QString& sha, qint64 groesse,
                 const std::optional<Kern::Stoerung>& stoerung = {},
                 Stand* eigenerStand = nullptr) {
    Stand standHier;
    Stand& stand = eigenerStand ? *eigenerStand : standHier;
    return mitKarte(karte, stand, [&](int fd) {
        return Kern::schreibeImage(stand, datei, fd, sha, groesse, stoerung);
    });
}

// Compares the whole line after the time stamp, so a log text that merely begins or ends like
// `text` does not count. Use zeilenMit for a match by prefix.
bool enthaelt(const StandBild& bild, const QString& text) {
    for (const QString& z : bild.protokoll)
        if (z.mid(10) == text) return true; // after "HH:mm:ss  "
    return false;
}

// Returns the matching lines without their time stamp, in log order, so that a test can count
// them; the number shows whether a summary was logged twice or not at all.
QStringList zeilenMit(const StandBild& bild, const QString& anfang) {
    QStringList treffer;
    for (const QString& z : bild.protokoll)
        if (z.mid(10).startsWith(anfang)) treffer << z.mid(10);
    return treffer;
}

// Builds the list of section checksums that zurueckLesen is given as its reference. One hasher
// serves for all blocks, which relies on ende() leaving it ready for new data. The last block may
// be shorter: std::min limits it to the bytes that are left. The 40 MiB image gives 10 sums, and
// empty input gives an empty list.
std::vector<Sha256::Wert> blockSummen(const QByteArray& roh) {
    std::vector<Sha256::Wert> summen;
    Sha256 s;
    for (qint64 von = 0; von < roh.size(); von += TF_BLOCK) {
        s.dazu(roh.constData() + von, std::min<qint64>(TF_BLOCK, roh.size() - von));
        summen.push_back(s.ende());
    }
    return summen;
}

} // namespace

// Writing an image to a loop card, proving it, reading it back and judging
// the card.
class TestSchreiben : public QObject {
    Q_OBJECT

    Datenordner daten;
    QTemporaryDir ordner;
    // The uncompressed 40 MiB reference, filled in initTestCase together with its checksum and its
    // two packed files. Later cases compare the card with it, so a test that changes the content
    // needs its own copy.
    QByteArray roh;
    QString sha, xz, gz;

    // A compressed image of the raw bytes, with their checksum.
    struct Bild {
        QByteArray roh;
        QString datei;
        QString sha;
    };
    // Packs a fresh image for sizes other than GROSS. The checksum is taken over the raw bytes,
    // not over the packed file, because that is what the writer is asked to prove. The files stay
    // in the shared folder, so callers put the size, and where needed the format, into `name` to
    // keep them apart.
    Bild bild(const QString& name, qint64 groesse, const QString& art) {
        Bild b{bilddaten(groesse, quint32(groesse)), {}, {}};
        b.datei = packe(Testdaten::schreibe(ordner.filePath(name), b.roh), art);
        b.sha = Testdaten::sha(b.roh);
        return b;
    }

    // Checks the first MiB, the part that is held back until the body is proven. QCOMPARE in a
    // helper returns only from the helper: a mismatch marks the test as failed, but the calling
    // test still runs on.
    void pruefeKopfNull(const Testkarte& karte) {
        QCOMPARE(karte.lies(0, MiB), QByteArray(MiB, '\0'));
    }

  private slots:
    // A skip or a failure here keeps the other tests of the class from running, so they can rely
    // on loop cards being available and on both packed files being present.
    void initTestCase() {
        if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
        // gunzip is a stand-in too; in this process it comes from the build tree.
        qputenv("TORVIFLASH_SYSTEM", TORVI_STANDINS);
        roh = bilddaten(GROSS);
        sha = Testdaten::sha(roh);
        const QString gross = Testdaten::schreibe(ordner.filePath(QStringLiteral("gross")), roh);
        xz = packe(gross, QStringLiteral("xz"));
        gz = packe(gross, QStringLiteral("gzip"));
        QVERIFY(QFile::exists(xz) && QFile::exists(gz));
    }

    // Qt calls this before every data row. Clearing the variable here and not at the end of the
    // tests that set it matters because a failing QVERIFY returns early and would otherwise leave
    // the disturbance in place for the next row.
    void init() { qunsetenv("TORVIFLASH_STOERUNG"); }

    void schreibtUndBeweist_data() {
        QTest::addColumn<qint64>("groesse");
        QTest::addColumn<QString>("art");
        QTest::newRow("xz, 40 MiB") << GROSS << "xz";
        QTest::newRow("gz, 40 MiB") << GROSS << "gzip";
        QTest::newRow("genau 1 MiB") << MiB << "xz";
        // 5 MiB + 1000 ends inside a 512-byte sector: the write has to run on to 5 MiB + 1024,
        // which leaves 24 bytes of padding to check. One byte over a block, the next row, needs
        // 511.
        QTest::newRow("Größe kein Vielfaches von 512") << 5 * MiB + 1000 << "xz";
        QTest::newRow("ein Byte über einem Block") << TF_BLOCK + 1 << "gzip";
    }

    void schreibtUndBeweist() {
        QFETCH(qint64, groesse);
        QFETCH(QString, art);
        // The 40 MiB rows reuse the files from initTestCase, since packing that much again for
        // each row would only cost time. Other sizes are built on the spot.
        const Bild b = groesse == GROSS ? Bild{roh, art == "xz" ? xz : gz, sha}
                                        : bild(QStringLiteral("b%1").arg(groesse), groesse, art);
        TESTKARTE(karte, UNBESCHRIEBEN);

        // The checksum is handed over in capital letters on purpose: the comparison has to ignore
        // the case of the hex digits.
        const Ausgang a = schreibe(karte, b.datei, b.sha.toUpper(), groesse);
        QVERIFY2(!a.fehler, qPrintable(a.fehler.value_or(QString())));
        QVERIFY2(!a.hinweis, qPrintable(a.hinweis.value_or(QString())));
        QVERIFY(a.sauber);
        QVERIFY(karte.lies(0, groesse) == b.roh);
        // The last sector is padded with zeros; nothing after it is touched.
        const qint64 sektorEnde = Image::aufSektor(groesse, 512);
        QCOMPARE(karte.lies(groesse, sektorEnde - groesse), QByteArray(sektorEnde - groesse, '\0'));
        QCOMPARE(karte.lies(sektorEnde, 4096), QByteArray(4096, 0x77));
        QVERIFY(enthaelt(a.bild, "Karte geschrieben und zurückgelesen: Prüfsumme stimmt"));
        // The check is the last step, and it must have run to its end. The write step is by then
        // visible only in the log, which is why it is looked up there.
        QCOMPARE(a.bild.schritt, QStringLiteral("Karte wird geprüft"));
        QCOMPARE(a.bild.prozent, 100.0);
        QVERIFY(enthaelt(a.bild, "Karte wird beschrieben"));
    }

    // Blocks of zeros take a path of their own to the card; the card held
    // other bytes there before, so a block left out would not pass the check.
    void nullbloeckeUeberschreibenDieKarte_data() {
        QTest::addColumn<QString>("art");
        QTest::addColumn<bool>("inBloecken");
        QTest::newRow("xz") << "xz" << false;
        QTest::newRow("xz in Blöcken") << "xz" << true;
        QTest::newRow("gz") << "gzip" << false;
    }

    // With 4 MB blocks the zeros cover 8 to 24 MiB and then 36 MiB to the end at 40 MiB + 1000.
    // The second run therefore covers the last full block and the short tail, whose final sector
    // ends at 40 MiB + 1024. Writing must stop there, so the fill byte 0x77 is expected from that
    // point on.
    void nullbloeckeUeberschreibenDieKarte() {
        QFETCH(QString, art);
        QFETCH(bool, inBloecken);
        const qint64 groesse = GROSS + 1000;
        QByteArray inhalt = bilddaten(groesse, 7);
        // Four whole blocks of zeros in the middle, and a last block of zeros
        // that ends inside a sector.
        inhalt.replace(2 * TF_BLOCK, 4 * TF_BLOCK, QByteArray(4 * TF_BLOCK, '\0'));
        inhalt.replace(GROSS - TF_BLOCK, TF_BLOCK + 1000, QByteArray(TF_BLOCK + 1000, '\0'));
        // The two xz rows differ only in the flag, so it has to be part of the name; otherwise
        // both would use the same file.
        const QString name = QStringLiteral("null-%1-%2").arg(art).arg(inBloecken);
        const QString datei =
            packe(Testdaten::schreibe(ordner.filePath(name), inhalt), art, inBloecken);
        QVERIFY(QFile::exists(datei));
        TESTKARTE(karte, UNBESCHRIEBEN);

        const Ausgang a = schreibe(karte, datei, Testdaten::sha(inhalt), groesse);
        QVERIFY2(!a.fehler, qPrintable(a.fehler.value_or(QString())));
        QVERIFY(a.sauber);
        QVERIFY(karte.lies(0, groesse) == inhalt);
        const qint64 sektorEnde = Image::aufSektor(groesse, 512);
        QCOMPARE(karte.lies(sektorEnde, 4096), QByteArray(4096, 0x77));
        QVERIFY(enthaelt(a.bild, "Karte geschrieben und zurückgelesen: Prüfsumme stimmt"));
    }

    // A reader with 4 KiB sectors takes only whole sectors of its own size.
    void karteMitGrossenSektoren_data() {
        QTest::addColumn<qint64>("groesse");
        QTest::addColumn<QString>("art");
        QTest::newRow("xz, 1000 Byte über 5 MiB") << 5 * MiB + 1000 << "xz";
        // 512 bytes over is whole for a 512-byte sector but not for one of 4096. Padding to a
        // fixed 512 would pass the earlier test and fail here, where 3584 zero bytes have to
        // follow.
        QTest::newRow("gz, 512 Byte über 5 MiB") << 5 * MiB + 512 << "gzip";
        QTest::newRow("Vielfaches von 4096") << 5 * MiB + 4096 << "xz";
    }

    void karteMitGrossenSektoren() {
        QFETCH(qint64, groesse);
        QFETCH(QString, art);
        const Bild b = bild(QStringLiteral("s%1%2").arg(groesse).arg(art), groesse, art);
        Kartenwunsch wunsch = UNBESCHRIEBEN;
        wunsch.sektor = 4096;
        TESTKARTE(karte, wunsch);

        const Ausgang a = schreibe(karte, b.datei, b.sha, groesse);
        QVERIFY2(!a.fehler, qPrintable(a.fehler.value_or(QString())));
        QVERIFY(a.sauber);
        QVERIFY(karte.lies(0, groesse) == b.roh);
        // Worked out here without Image::aufSektor, so the expectation does not depend on the
        // function under test. For 5 MiB + 1000 it gives 5 MiB + 4096, that is 3096 bytes of
        // padding; a size that is already a multiple of 4096 stays as it is.
        const qint64 sektorEnde = (groesse + 4095) / 4096 * 4096;
        QCOMPARE(karte.lies(groesse, sektorEnde - groesse), QByteArray(sektorEnde - groesse, '\0'));
        QCOMPARE(karte.lies(sektorEnde, 4096), QByteArray(4096, 0x77));
        QVERIFY(enthaelt(a.bild, "Karte geschrieben und zurückgelesen: Prüfsumme stimmt"));
    }

    void fortschrittNenntMengeUndRate() {
        TESTKARTE(karte, UNBESCHRIEBEN);
        Stand stand;
        // Filled only by the observer thread and read only after join(), so it needs no lock. The
        // thread adds an entry only when the text has changed, which keeps its tight polling loop
        // from piling up duplicates.
        QList<QPair<QString, qint64>> texte; // text, milliseconds since the start
        std::atomic_bool fertig = false;
        QElapsedTimer uhr;
        // Started before the job, and each text is stamped after it was read. The stamp is
        // therefore never earlier than the true age of the write: below 900 ms on this clock, the
        // job cannot have been writing for a full second.
        uhr.start();
        std::thread beobachter([&] {
            while (!fertig) {
                const StandBild b = stand.lesen();
                if (b.schritt == "Karte wird beschrieben" &&
                    (texte.isEmpty() || texte.last().first != b.text))
                    texte.append({b.text, uhr.elapsed()});
            }
        });
        const Ausgang a = schreibe(karte, xz, sha, GROSS, {}, &stand);
        fertig = true;
        beobachter.join();
        QVERIFY2(!a.fehler, qPrintable(a.fehler.value_or(QString())));
        QVERIFY(!texte.isEmpty());
        const QRegularExpression form(QStringLiteral("^([0-9]+) MB von 40 MB · ([0-9]+) MB/s$"));
        qint64 vorher = 0;
        for (const auto& [text, ms] : texte) {
            const auto m = form.match(text);
            QVERIFY2(m.hasMatch(), qPrintable(text));
            // Equal amounts are allowed, because the rate may change while the rounded number of
            // megabytes stays the same. Only a step backwards is an error.
            QVERIFY(m.captured(1).toLongLong() >= vorher);
            vorher = m.captured(1).toLongLong();
            // The rate is an average that starts only after the first second.
            if (ms < 900) QCOMPARE(m.captured(2), QStringLiteral("0"));
        }
    }

    void fehlerVorDemKopfLassenDieKarteLeer_data() {
        QTest::addColumn<QString>("datei");
        QTest::addColumn<qint64>("groesse");
        QTest::addColumn<QString>("pruefsumme");
        QTest::addColumn<QString>("meldung");
        // How many new "Entpacken (xz) abgebrochen" lines the run must add to the log. Only the
        // damaged xz streams expect one; an intact xz file with a wrong checksum or size expects
        // none, and neither do the gz rows.
        QTest::addColumn<int>("entpackZeilen");

        const QByteArray gepackt = Testdaten::lies(xz);
        const auto ablegen = [&](const QString& name, const QByteArray& inhalt) {
            return Testdaten::schreibe(ordner.filePath(name), inhalt);
        };
        const Bild klein = bild(QStringLiteral("klein"), 512 * 1024, "xz");
        const Bild leer = bild(QStringLiteral("leer"), 0, "gzip");

        QTest::newRow("Müll statt Image")
            << ablegen("muell.gz", bilddaten(MiB, 3)) << GROSS << sha << PASST_NICHT << 0;
        QTest::newRow("falsche Prüfsumme") << xz << GROSS << QString(64, 'a') << PASST_NICHT << 0;
        // The stream holds 40 MiB but only 30 are announced. Seven blocks reach 28 MiB; the eighth
        // ends at 32 MiB and crosses the limit, which is where the job must stop.
        QTest::newRow("Image länger als angegeben")
            << gz << 30 * MiB << sha << "Das Image ist größer als angegeben." << 0;
        QTest::newRow("Image kürzer als angegeben") << xz << GROSS + 512 << sha << PASST_NICHT << 0;
        // Here the stream is intact and its stated size is true, so the size itself is the error.
        // The later rows that break off early announce 40 MiB and must be reported as a broken
        // image instead.
        QTest::newRow("kleiner als 1 MiB")
            << klein.datei << qint64(512 * 1024) << klein.sha << "Das Image ist zu klein." << 0;
        QTest::newRow("leeres Image mit Größe 0")
            << leer.datei << qint64(0) << leer.sha << "Das Image ist zu klein." << 0;
        QTest::newRow("xz abgeschnitten") << ablegen("halb.xz", gepackt.left(gepackt.size() / 2))
                                          << GROSS << sha << PASST_NICHT << 1;
        QTest::newRow("xz fehlt") << ordner.filePath("fehlt.xz") << GROSS << sha
                                  << "Image nicht lesbar." << 0;
        // A stream that breaks off inside the first MiB is a broken image, not a small one.
        const QString anfang = packe(ablegen("anfang", roh.left(512 * 1024)), "xz");
        QTest::newRow("xz, nach 512 KB kaputt")
            << ablegen("anfang-kaputt.xz", Testdaten::lies(anfang) + bilddaten(4096, 5)) << GROSS
            << sha << PASST_NICHT << 1;
        QTest::newRow("gz nach 64 KB abgeschnitten")
            << ablegen("anfang.gz", Testdaten::lies(gz).left(65536)) << GROSS << sha << PASST_NICHT
            << 0;
    }

    // The head must be zero in every row, even when the image file does not exist: the card starts
    // filled with 0x77, so this shows that the old head is wiped before any problem with the image
    // ends the job.
    void fehlerVorDemKopfLassenDieKarteLeer() {
        QFETCH(QString, datei);
        QFETCH(qint64, groesse);
        QFETCH(QString, pruefsumme);
        QFETCH(QString, meldung);
        QFETCH(int, entpackZeilen);
        TESTKARTE(karte, UNBESCHRIEBEN);
        // The log in the data folder keeps growing from row to row, so only the difference between
        // the counts before and after the call belongs to this run.
        const auto zeilen = [&] {
            return daten.protokoll().count(QStringLiteral("Entpacken (xz) abgebrochen: "));
        };
        const int vorher = zeilen();

        const Ausgang a = schreibe(karte, datei, pruefsumme, groesse);
        QCOMPARE(a.fehler.value_or(QString()), meldung);
        QVERIFY(a.sauber);
        pruefeKopfNull(karte);
        QCOMPARE(zeilen() - vorher, entpackZeilen);
        if (meldung == "Das Image ist größer als angegeben.") {
            // The block that crossed the limit was written, the next one was not.
            QVERIFY(karte.lies(28 * MiB, 4 * MiB) == roh.mid(28 * MiB, 4 * MiB));
            // 32 MiB is the start of the ninth block. The fill byte there proves that nothing past
            // the crossing block reached the card.
            QCOMPARE(karte.lies(32 * MiB, 4096), QByteArray(4096, 0x77));
        }
    }

    // The number in the disturbance is a position in MB, while the reports name the start of the 4
    // MB section it falls into: a fault at 13 is reported as 12. With "ende:20" the sections at
    // 20, 24, 28, 32 and 36 hold only zeros, which makes 5 of 10 and the verdict of a forged card
    // with 20 MB. "ende:40" starts right behind the image and must change nothing.
    void urteilNachStoerung_data() {
        QTest::addColumn<QString>("stoerung");
        QTest::addColumn<QString>("hinweis");
        QTest::addColumn<QString>("fehler");
        QTest::addColumn<QStringList>("protokoll");
        QTest::addColumn<bool>("bildUnversehrt");

        QTest::newRow("Leser liest einmal falsch")
            << "wechselnd:12" << leserHinweis("an einer Stelle") << QString()
            << QStringList{"Prüfung: 1 von 10 Abschnitten (je 4 MB) beim ersten Lesen falsch, "
                           "erster bei 12 MB, letzter bei 12 MB; beim zweiten Lesen richtig: 1; "
                           "nur Nullen oder FF: 0",
                           "Karte in Ordnung: Alle Abschnitte stimmten beim zweiten Lesen, nur "
                           "der Kartenleser hat beim ersten Lesen falsch geliefert"}
            << true;
        QTest::newRow("eine kaputte Stelle")
            << "fest:13" << QString() << beschaedigt("an einer Stelle (bei 12 MB)")
            << QStringList{"Prüfstand: ab 13 MB 0 MB genullt",
                           "Prüfung: 1 von 10 Abschnitten (je 4 MB) beim ersten Lesen falsch, "
                           "erster bei 12 MB, letzter bei 12 MB; beim zweiten Lesen richtig: 0; "
                           "nur Nullen oder FF: 0"}
            << false;
        QTest::newRow("gefälschte Karte")
            << "ende:20" << QString() << gefaelscht("20 MB")
            << QStringList{"Prüfstand: ab 20 MB 20 MB genullt",
                           "Prüfung: 5 von 10 Abschnitten (je 4 MB) beim ersten Lesen falsch, "
                           "erster bei 20 MB, letzter bei 36 MB; beim zweiten Lesen richtig: 0; "
                           "nur Nullen oder FF: 5"}
            << false;
        QTest::newRow("Störung hinter dem Image")
            << "ende:40" << QString() << QString()
            << QStringList{"Karte geschrieben und zurückgelesen: Prüfsumme stimmt"} << true;
    }

    void urteilNachStoerung() {
        QFETCH(QString, stoerung);
        QFETCH(QString, hinweis);
        QFETCH(QString, fehler);
        QFETCH(QStringList, protokoll);
        QFETCH(bool, bildUnversehrt);
        TESTKARTE(karte, UNBESCHRIEBEN);
        // Has to be set before Kern::stoerung(true) is evaluated as an argument of the next call.
        qputenv("TORVIFLASH_STOERUNG", stoerung.toUtf8());

        const Ausgang a = schreibe(karte, xz, sha, GROSS, Kern::stoerung(true));
        QCOMPARE(a.hinweis.value_or(QString()), hinweis);
        QCOMPARE(a.fehler.value_or(QString()), fehler);
        QVERIFY(a.sauber);
        for (const QString& zeile : protokoll)
            QVERIFY2(enthaelt(a.bild, zeile), qPrintable(a.bild.protokoll.join('\n')));
        // The summary line belongs to runs with a finding, either a hint or an error, and must
        // appear exactly once there. A clean run logs the success line and no summary.
        QCOMPARE(zeilenMit(a.bild, "Prüfung: ").size(),
                 hinweis.isEmpty() && fehler.isEmpty() ? 0 : 1);
        QCOMPARE(karte.lies(0, GROSS) == roh, bildUnversehrt);
        // A card judged unfit does not start: its head is zero again.
        QCOMPARE(karte.lies(0, MiB) == roh.left(MiB), fehler.isEmpty());
        if (!fehler.isEmpty()) pruefeKopfNull(karte);
    }

    // The head goes on the card after the proof of the rest: a card that does
    // not keep it fails its own proof and is left without a head.
    void kopfDenDieKarteNichtBehaelt() {
        TESTKARTE(karte, UNBESCHRIEBEN);
        // Position 0 lies in the head, which is not yet on the card when the body is checked. The
        // body therefore passes, and only the separate check of the head can notice the fault.
        qputenv("TORVIFLASH_STOERUNG", "fest:0");
        const Ausgang a = schreibe(karte, xz, sha, GROSS, Kern::stoerung(true));
        QCOMPARE(a.fehler.value_or(QString()),
                 QStringLiteral("Die Karte hat den Anfang des Images nicht richtig gespeichert "
                                "(Prüfung nach dem Schreiben fehlgeschlagen). Bitte eine andere "
                                "SD-Karte verwenden."));
        QVERIFY(a.hinweis == std::nullopt);
        QVERIFY(a.sauber);
        pruefeKopfNull(karte);
        // Only the head is taken back. The body was proven and stays on the card as written.
        QVERIFY(karte.lies(MiB, GROSS - MiB) == roh.mid(MiB));
    }

    // Positions are again reported by section: damage at 30 MB counts for the one starting at 28.
    // Two faults with good data after them mean a damaged card. Faults at 32 and 36 MB hit the
    // last two sections, so nothing correct follows and the card counts as forged from 32 MB,
    // although only 4 KiB are zeroed in each. FF from 28 MB on fills three whole sections, hence 3
    // for `einheitlich`.
    void rueckleseBefundEinerBeschaedigtenKarte_data() {
        QTest::addColumn<QList<qint64>>("schaeden"); // 4 KiB zeroed at each
        QTest::addColumn<char>("fuellung");
        QTest::addColumn<qint64>("fuellungAb"); // the card keeps nothing from here on
        QTest::addColumn<QString>("wechselnd");
        QTest::addColumn<QString>("fehler");
        QTest::addColumn<qint64>("einheitlich");

        QTest::newRow("zwei Stellen, echte Daten dazwischen")
            << QList<qint64>{12 * MiB, 30 * MiB} << char(0) << qint64(-1) << ""
            << beschaedigt("an 2 Stellen zwischen 12 MB und 28 MB") << 0LL;
        QTest::newRow("zwei Stellen, danach keine echten Daten mehr")
            << QList<qint64>{32 * MiB, 36 * MiB} << char(0) << qint64(-1) << ""
            << gefaelscht("32 MB") << 0LL;
        QTest::newRow("ab 28 MB nur FF")
            << QList<qint64>{} << char(0xFF) << 28 * MiB << "" << gefaelscht("28 MB") << 3LL;
        // The section at 12 MB is wrong only on the first read. Beside a real fault it still
        // counts as a place, so the verdict names two and starts the range at 12 MB.
        QTest::newRow("Leser und eine kaputte Stelle")
            << QList<qint64>{30 * MiB} << char(0) << qint64(-1) << "wechselnd:12"
            << beschaedigt("an 2 Stellen zwischen 12 MB und 28 MB") << 0LL;
    }

    void rueckleseBefundEinerBeschaedigtenKarte() {
        QFETCH(QList<qint64>, schaeden);
        QFETCH(char, fuellung);
        QFETCH(qint64, fuellungAb);
        QFETCH(QString, wechselnd);
        QFETCH(QString, fehler);
        QFETCH(qint64, einheitlich);
        TESTKARTE(karte, UNBESCHRIEBEN);
        // The image goes on the card directly and not through the write job, so the damage below
        // can be placed freely and only the read-back and the verdict are under test.
        QVERIFY(karte.schreibe(0, roh));
        for (qint64 stelle : schaeden)
            QVERIFY(karte.schreibe(stelle, QByteArray(4096, '\0')));
        if (fuellungAb >= 0)
            QVERIFY(karte.schreibe(fuellungAb, QByteArray(GROSS - fuellungAb, fuellung)));
        qputenv("TORVIFLASH_STOERUNG", wechselnd.toUtf8());

        Stand stand;
        const auto summen = blockSummen(roh);
        const Ausgang a = mitKarte(karte, stand, [&](int fd) {
            Blocklager lager(2, TF_BLOCK);
            const Image::Befund b =
                Image::zurueckLesen(stand, fd, lager, summen, {}, GROSS, Kern::stoerung(true));
            // QCOMPARE cannot be used here, because its plain return does not fit a lambda with a
            // result. Throwing turns the mismatch into `fehler`, and the comparison after the call
            // then fails with this text.
            if (b.einheitlich != einheitlich) throw TFFehler(QStringLiteral("einheitlich falsch"));
            return Image::urteil(stand, b, sha);
        });
        QCOMPARE(a.fehler.value_or(QString()), fehler);
        QVERIFY(a.sauber);
    }

    void abbruchBeimSchreiben() {
        TESTKARTE(karte, UNBESCHRIEBEN);
        Stand stand;
        // The request is already there when the job starts. The job still zeroes the head and
        // writes the first block before it obeys, which leaves the bytes from 1 MiB to the end of
        // that block on the card.
        stand.setzeAbbruch(true);
        const Ausgang a = schreibe(karte, xz, sha, GROSS, {}, &stand);
        QCOMPARE(a.fehler.value_or(QString()), ABGEBROCHEN);
        QVERIFY(a.sauber);
        pruefeKopfNull(karte);
        // Within one block: the first was written, the second was not.
        QVERIFY(karte.lies(MiB, TF_BLOCK - MiB) == roh.mid(MiB, TF_BLOCK - MiB));
        QCOMPARE(karte.lies(TF_BLOCK, 4096), QByteArray(4096, 0x77));
    }

    void abbruchBeimPruefen() {
        TESTKARTE(karte, UNBESCHRIEBEN);
        // The cancel comes while a read of the card at 20 MB waits: surely
        // before the read-back is through.
        Leseschranke leser(karte.geraet(), 20 * MiB);
        Stand stand;
        Ausgang a;
        std::thread job([&] { a = schreibe(karte, xz, sha, GROSS, {}, &stand); });
        // The order matters: wait until the read is held, note the progress, request the cancel,
        // and only then let the read go on. Releasing it earlier would let the check run ahead of
        // the request.
        const bool wartet = leser.wartet();
        const double beimAbbruch = stand.lesen().prozent;
        stand.setzeAbbruch(true);
        leser.frei();
        job.join();
        // Checked only after join(). A failing QVERIFY returns from the test, and destroying a
        // thread that has not been joined would end the whole process.
        QVERIFY(wartet);
        QCOMPARE(a.fehler.value_or(QString()), ABGEBROCHEN);
        QVERIFY(a.sauber);
        // The whole image was written, but an unproven card does not start.
        pruefeKopfNull(karte);
        QVERIFY(karte.lies(MiB, GROSS - MiB) == roh.mid(MiB));
        // Within one section: at most one more was reported after the request.
        QVERIFY(a.bild.prozent < 100);
        // One section is 4 of 40 MB, so progress may grow by at most 10 points after the request.
        // The tiny addend only absorbs rounding in the floating-point sum.
        QVERIFY(a.bild.prozent <= beimAbbruch + 100.0 * TF_BLOCK / GROSS + 1e-9);
    }

    // The order in which the card gets its writes, as the card sees it: the
    // zeroed head reaches the medium before any of the body, the body before
    // it is read back, and the real head only once the body is proven; a card
    // that is not proven ends with its head zeroed again and flushed.
    void kartenfolgeMitFlushes_data() {
        QTest::addColumn<QString>("shim");
        QTest::addColumn<qint64>("ab");
        QTest::addColumn<bool>("abbrechen");
        QTest::addColumn<QString>("meldung");
        QTest::newRow("bewiesen") << QString() << qint64(0) << false << "OK";
        QTest::newRow("Schreibfehler im Körper")
            << TORVI_SHIM_SCHREIBFEHLER << 20 * MiB << false
            << QStringLiteral("FEHLER: Schreiben auf die Karte fehlgeschlagen (%1). Ist der "
                              "Schreibschutz-Schieber an der Karte aktiv?")
                   .arg(QString::fromLocal8Bit(std::strerror(EIO)));
        QTest::newRow("Abbruch im Körper")
            << QString() << qint64(0) << true << "FEHLER: " + ABGEBROCHEN;
        QTest::newRow("Prüfung scheitert")
            << TORVI_SHIM_KURZLESEN << 20 * MiB << false
            << "FEHLER: Die Karte lässt sich nicht vollständig zurücklesen.";
    }

    // Runs the job in a process of its own, because the recorder is preloaded there, and then
    // checks the recorded order of writes, reads and flushes. `folge` holds that record as text,
    // so that a failed check shows the whole sequence.
    void kartenfolgeMitFlushes() {
        QFETCH(QString, shim);
        QFETCH(qint64, ab);
        QFETCH(bool, abbrechen);
        QFETCH(QString, meldung);
#if defined(__SANITIZE_ADDRESS__)
        // Under the sanitizer's own wrappers, two preloaded shims that wrap
        // the same call end up calling themselves; one shim alone is fine.
        if (!shim.isEmpty()) QSKIP("Zwei vorgeladene Shims gehen unter dem Sanitizer nicht.");
#endif
        TESTKARTE(karte, UNBESCHRIEBEN);
        const QString protokoll = ordner.filePath(QStringLiteral("folge-%1").arg(karte.disk()));
        // A later row may get a card with the same device name, and its record must not begin with
        // the events of the earlier one.
        QFile::remove(protokoll);

        const Programmlauf p =
            starte(TORVI_KARTENLAUF,
                   {"schreibe", karte.disk(), xz, sha, QString::number(GROSS),
                    abbrechen ? "abbrechen" : ""},
                   Kartenfolge::umgebung(karte.geraet(), protokoll, shim, ab), {}, 900);
        // The driver ends with 0 even when the job fails; the outcome is in the first line of its
        // output.
        QCOMPARE(p.code, 0);
        QCOMPARE(QString::fromUtf8(p.aus).split('\n').value(0), meldung);

        const Kartenfolge k = Kartenfolge::lies(protokoll);
        const auto& e = k.ereignisse;
        const QByteArray folge = k.text().toUtf8();
        const auto schreiben = [](const Kartenfolge::Ereignis& x) { return x.art == 'w'; };
        const auto lesen = [](const Kartenfolge::Ereignis& x) { return x.art == 'r'; };
        const auto koerper = [](const Kartenfolge::Ereignis& x) {
            return x.art == 'w' && x.stelle >= MiB;
        };
        // Tells the image's own head from the zeros that are written to the same place before and,
        // after a failure, again.
        const auto echterKopf = [](const Kartenfolge::Ereignis& x) {
            return Kartenfolge::kopf(x) && !x.nullen;
        };

        const auto erstes = k.erstes(schreiben);
        QVERIFY2(erstes && Kartenfolge::kopf(e[*erstes]) && e[*erstes].nullen &&
                     e[*erstes].laenge == MiB,
                 folge.constData());
        const auto ersterKoerper = k.erstes(koerper);
        QVERIFY2(ersterKoerper && k.flushZwischen(*erstes, *ersterKoerper), folge.constData());
        // A run that stops while writing the body may have no read at all, and then there is
        // nothing to check here. Otherwise the loop keeps the last body write before the first
        // read, and a flush must lie between the two, so that the check reads the medium after the
        // data was sent there.
        if (const auto erstesLesen = k.erstes(lesen)) {
            std::optional<size_t> letzterKoerper;
            for (size_t i = 0; i < *erstesLesen; ++i)
                if (koerper(e[i])) letzterKoerper = i;
            QVERIFY2(letzterKoerper && k.flushZwischen(*letzterKoerper, *erstesLesen),
                     folge.constData());
        }

        const auto kopf = k.erstes(echterKopf);
        if (meldung == "OK") {
            // Every section was read back before the real head went on the card.
            const auto letztesLesen = k.letztes(
                [](const Kartenfolge::Ereignis& x) { return x.art == 'r' && x.laenge > MiB; });
            QVERIFY2(kopf && letztesLesen && *letztesLesen < *kopf, folge.constData());
            // First and last are the same event, so the real head is written exactly once.
            QCOMPARE(k.letztes(echterKopf), kopf);
            const auto kopfGelesen = k.erstes(
                [](const Kartenfolge::Ereignis& x) { return x.art == 'r' && x.stelle == 0; },
                *kopf);
            QVERIFY2(kopfGelesen && k.flushZwischen(*kopf, *kopfGelesen), folge.constData());
            QVERIFY(karte.lies(0, GROSS) == roh);
        } else {
            // Without proof the real head must not appear at any point. The last write to the head
            // has to be a second one after the opening wipe, made of zeros, successful and
            // followed by a flush before the record ends.
            QVERIFY2(!kopf, folge.constData());
            const auto letzterKopf = k.letztes(Kartenfolge::kopf);
            QVERIFY2(letzterKopf && *letzterKopf > *erstes && e[*letzterKopf].nullen &&
                         e[*letzterKopf].ok && k.flushZwischen(*letzterKopf, e.size()),
                     folge.constData());
            pruefeKopfNull(karte);
        }
    }

    void karteVersagtImEigenenProzess_data() {
        QTest::addColumn<QString>("shim");
        QTest::addColumn<qint64>("ab");
        QTest::addColumn<QString>("art");
        QTest::addColumn<QString>("meldung");
        // "Kopf null" checks only the wiped head. "unberührt" expects the fill byte, because with
        // writes failing from position 0 not even the wipe gets through. "Image ohne Kopf" expects
        // the complete body behind a zeroed head, and "Image" the whole content.
        QTest::addColumn<QString>("danach"); // the card afterwards
        const QString schreibFehler =
            QStringLiteral("FEHLER: Schreiben auf die Karte fehlgeschlagen (%1). Ist der "
                           "Schreibschutz-Schieber an der Karte aktiv?")
                .arg(QString::fromLocal8Bit(std::strerror(EIO)));
        QTest::newRow("Schreibfehler ab 20 MB, xz")
            << TORVI_SHIM_SCHREIBFEHLER << 20 * MiB << "xz" << schreibFehler << "Kopf null";
        QTest::newRow("Schreibfehler ab 20 MB, gz")
            << TORVI_SHIM_SCHREIBFEHLER << 20 * MiB << "gz" << schreibFehler << "Kopf null";
        QTest::newRow("Schreibfehler gleich am Anfang")
            << TORVI_SHIM_SCHREIBFEHLER << qint64(0) << "xz" << schreibFehler << "unberührt";
        // Short transfers and interrupted calls are no errors: the transfer loops must carry on
        // from where they stopped, and the card has to end up with the full image.
        QTest::newRow("stückweise und von Signalen unterbrochen")
            << TORVI_SHIM_STUECKWEISE << qint64(0) << "xz"
            << "OK"
            << "Image";
        QTest::newRow("Lesen endet bei 20 MB")
            << TORVI_SHIM_KURZLESEN << 20 * MiB << "xz"
            << "FEHLER: Die Karte lässt sich nicht vollständig zurücklesen."
            << "Image ohne Kopf";
    }

    void karteVersagtImEigenenProzess() {
        QFETCH(QString, shim);
        QFETCH(qint64, ab);
        QFETCH(QString, art);
        QFETCH(QString, meldung);
        QFETCH(QString, danach);
        TESTKARTE(karte, UNBESCHRIEBEN);

        const Programmlauf p =
            starte(TORVI_KARTENLAUF,
                   {"schreibe", karte.disk(), art == "xz" ? xz : gz, sha, QString::number(GROSS)},
                   mitShim(shim, karte.geraet(), ab), {}, 900);
        QCOMPARE(p.code, 0);
        const QStringList zeilen = QString::fromUtf8(p.aus).split('\n', Qt::SkipEmptyParts);
        // Compares the complete output, not only the result: the two lines after it are the
        // driver's own report on descriptors and children, the counterpart of Ausgang::sauber for
        // another process.
        QCOMPARE(zeilen, (QStringList{meldung, "deskriptoren: gleich", "kinder: keine"}));
        if (danach == "Image")
            QVERIFY(karte.lies(0, GROSS) == roh);
        else if (danach == "Image ohne Kopf")
            QVERIFY(karte.lies(MiB, GROSS - MiB) == roh.mid(MiB));
        if (danach != "Image")
            QVERIFY(karte.lies(0, MiB) == QByteArray(MiB, danach == "unberührt" ? 0x77 : '\0'));
        if (shim == TORVI_SHIM_STUECKWEISE) {
            // The card's transfers really went through the shim: 40 MiB in 64 KiB pieces.
            const QByteArray bericht = p.fehler;
            const qsizetype von = bericht.indexOf("stueckweise: ");
            QVERIFY2(von >= 0, bericht.constData());
            // The count stands behind the 13 characters of "stueckweise: ". 40 MiB in pieces of 64
            // KiB are 640 per direction, so writing and reading back take 1280, and the test asks
            // for more than 2560. Text that is not a number becomes 0 and fails.
            QVERIFY(bericht.mid(von + 13).split(' ').value(0).toInt() > 2 * 2 * 640);
        }
    }
};

QTEST_GUILESS_MAIN(TestSchreiben)
#include "tst_schreiben.moc"
