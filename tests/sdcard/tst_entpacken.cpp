#include "sdcard/sdcard.h"
#include "tests/support/datenordner.h"
#include "tests/support/karten/kartenbild.h"
#include "tests/support/programmlauf.h"
#include "tests/support/rueckstaende.h"
#include "tests/support/testdaten.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QTest>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Everything the stream delivers, up to `hoechstens` bytes. A slow reader
// takes small pieces with pauses, so the producer always waits on a full pipe.
QByteArray lies(int fd, qint64 hoechstens = std::numeric_limits<qint64>::max(),
                bool langsam = false) {
    QByteArray alles;
    char puffer[65536];
    int stuecke = 0;
    while (alles.size() < hoechstens) {
        const ssize_t n = ::read(fd, puffer, langsam ? 3000 : sizeof puffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        alles.append(puffer, n);
        if (langsam && ++stuecke % 16 == 0) QThread::usleep(500);
    }
    return alles;
}

// Waits until the descriptors left by a detached decoder are gone; the limit
// is generous, the decoder ends as soon as it sees the end of its input.
bool zurueckAuf(int anzahl) {
    const QDeadlineTimer frist(300000);
    while (offeneDeskriptoren() != anzahl && !frist.hasExpired())
        QThread::msleep(50);
    return offeneDeskriptoren() == anzahl;
}

// `roh` packed by xz with `argumente`; empty when that failed.
QByteArray xzVon(const QByteArray& roh, const QStringList& argumente) {
    const Programmlauf lauf =
        starte(QStringLiteral("xz"),
               QStringList{QStringLiteral("-1"), QStringLiteral("-c")} << argumente, {}, roh, 600);
    return lauf.ok() ? lauf.aus : QByteArray();
}

// Where the blocks of an xz file begin: packed and raw offsets, from xz's own listing.
QList<QPair<qint64, qint64>> blockAnfaenge(const QString& datei) {
    QList<QPair<qint64, qint64>> anfaenge;
    const Programmlauf lauf =
        starte(QStringLiteral("xz"), {QStringLiteral("--robot"), QStringLiteral("-lvv"), datei});
    for (const QByteArray& zeile : lauf.aus.split('\n')) {
        const QList<QByteArray> feld = zeile.split('\t');
        if (feld.size() > 7 && feld[0] == "block")
            anfaenge.append({feld[4].toLongLong(), feld[5].toLongLong()});
    }
    return anfaenge;
}

} // namespace

// Decompression into a pipe: xz in the program, everything else by gunzip.
class TestEntpacken : public QObject {
    Q_OBJECT

    Datenordner daten;
    QTemporaryDir ordner;
    QByteArray roh;
    QString xz, gz;
    // The same data packed in other ways, by name.
    QHash<QString, QString> gepackt;

    int zeilenImProtokoll() const {
        return daten.protokoll().count(QStringLiteral("Entpacken (xz) abgebrochen: "));
    }

  private slots:
    void initTestCase() {
        if (!QFile::exists("/usr/bin/xz") || !QFile::exists("/usr/bin/gzip"))
            QSKIP("xz oder gzip fehlt");
        // gunzip is a stand-in too; in this process it comes from the build tree.
        qputenv("TORVIFLASH_SYSTEM", TORVI_STANDINS);
        roh = bilddaten(20 << 20);
        const QString bild = Testdaten::schreibe(ordner.filePath(QStringLiteral("bild")), roh);
        xz = packe(bild, QStringLiteral("xz"));
        gz = packe(bild, QStringLiteral("gzip"));
        QVERIFY(QFile::exists(xz) && QFile::exists(gz));
        gepackt = {{QStringLiteral("xz"), xz}, {QStringLiteral("gz"), gz}};
        // Images in blocks, as xz packs them on several threads: of sizes
        // that are no multiple of a pipe chunk, with their sizes in their
        // headers and without, with a large dictionary, in two streams.
        const QList<QPair<QString, QByteArray>> weitere = {
            {QStringLiteral("bloecke"),
             xzVon(roh, {QStringLiteral("-T2"), QStringLiteral("--block-size=5000000")})},
            {QStringLiteral("kleine Bloecke"),
             xzVon(roh, {QStringLiteral("-T1"), QStringLiteral("--block-size=1000000")})},
            {QStringLiteral("grosses Woerterbuch"),
             xzVon(roh, {QStringLiteral("-7"), QStringLiteral("-T2"),
                         QStringLiteral("--block-size=8000000")})},
            // Two streams one after the other, stream padding between them.
            {QStringLiteral("zwei Stroeme"),
             xzVon(roh.left(7 << 20),
                   {QStringLiteral("-T2"), QStringLiteral("--block-size=3000000")}) +
                 QByteArray(4, '\0') +
                 xzVon(roh.mid(7 << 20),
                       {QStringLiteral("-T2"), QStringLiteral("--block-size=3000000")})},
        };
        for (const auto& [name, inhalt] : weitere) {
            QVERIFY(!inhalt.isEmpty());
            gepackt.insert(
                name, Testdaten::schreibe(ordner.filePath(name + QStringLiteral(".xz")), inhalt));
        }
        // How SIGPIPE is handled is the program entry's choice. Here it ends
        // the process, so a decoder that wrote into a closed pipe with the
        // signal let through would end this test. Only now: a child process
        // fed on its input, as above, has the signal ignored.
        std::signal(SIGPIPE, SIG_DFL);
    }

    void liefertDasRoheImage_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("quelle");
        QTest::addColumn<bool>("langsam");
        QTest::newRow("xz") << "a.img.xz"
                            << "xz" << false;
        // The pipe holds the decoder's own pages: none may change before it is read.
        QTest::newRow("xz, langsamer Leser") << "b.img.xz"
                                             << "xz" << true;
        QTest::newRow("XZ in Großbuchstaben") << "a.IMG.XZ"
                                              << "xz" << false;
        // Images in blocks may be decoded on several threads: each block must
        // come once, whole and in turn.
        QTest::newRow("xz in Blöcken") << "c.img.xz"
                                       << "bloecke" << false;
        QTest::newRow("xz in Blöcken, langsamer Leser") << "d.img.xz"
                                                        << "bloecke" << true;
        QTest::newRow("xz in kleinen Blöcken ohne Größen") << "e.img.xz"
                                                           << "kleine Bloecke" << false;
        QTest::newRow("xz in kleinen Blöcken, langsamer Leser") << "f.img.xz"
                                                                << "kleine Bloecke" << true;
        QTest::newRow("xz in Blöcken mit großem Wörterbuch") << "h.img.xz"
                                                             << "grosses Woerterbuch" << false;
        QTest::newRow("xz, zwei Ströme") << "g.img.xz"
                                         << "zwei Stroeme" << false;
        QTest::newRow("gz") << "a.img.gz"
                            << "gz" << false;
        QTest::newRow("gz, langsamer Leser") << "b.img.gz"
                                             << "gz" << true;
        QTest::newRow("gz ohne Endung") << "a-img"
                                        << "gz" << false;
    }

    void liefertDasRoheImage() {
        QFETCH(QString, name);
        QFETCH(QString, quelle);
        QFETCH(bool, langsam);
        const QString pfad =
            Testdaten::schreibe(ordner.filePath(name), Testdaten::lies(gepackt.value(quelle)));
        const int vorher = offeneDeskriptoren();
        const Kern::Strom strom = Kern::entpackStrom(pfad);
        QVERIFY(::fcntl(strom.fd, F_GETFD) & FD_CLOEXEC);
        const QByteArray gelesen = lies(strom.fd, std::numeric_limits<qint64>::max(), langsam);
        strom.ende();
        QCOMPARE(gelesen.size(), roh.size());
        QVERIFY(gelesen == roh);
        QCOMPARE(offeneDeskriptoren(), vorher);
        QVERIFY(ohneKinder());
        QCOMPARE(zeilenImProtokoll(), 0);
    }

    // The decoding of a held file reads that file, not what its path names
    // by the time it starts: here another file took the path after the open.
    void dekodiertDieGehalteneDatei_data() {
        QTest::addColumn<QString>("quelle");
        QTest::newRow("xz") << "xz";
        QTest::newRow("gz") << "gz";
    }

    void dekodiertDieGehalteneDatei() {
        QFETCH(QString, quelle);
        const QString pfad = Testdaten::schreibe(ordner.filePath("gehalten.img." + quelle),
                                                 Testdaten::lies(gepackt.value(quelle)));
        Fd gehalten(::open(QFile::encodeName(pfad).constData(), O_RDONLY | O_CLOEXEC));
        QVERIFY(gehalten.offen());
        QVERIFY(QFile::remove(pfad));
        Testdaten::schreibe(pfad, bilddaten(1 << 20, 9));
        const int vorher = offeneDeskriptoren();

        const Kern::Strom strom = Kern::entpackStrom(gehalten.kopie(), pfad);
        const QByteArray gelesen = lies(strom.fd);
        strom.ende();
        QVERIFY(gelesen == roh);
        QCOMPARE(offeneDeskriptoren(), vorher);
        QVERIFY(ohneKinder());
    }

    void kaputteDatenEndenDenStromFrueh_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("inhalt");
        QTest::addColumn<int>("zeilen");
        const QByteArray x = Testdaten::lies(xz), g = Testdaten::lies(gz);
        QTest::newRow("xz abgeschnitten") << "k.xz" << x.left(x.size() / 2) << 1;
        // Without its table of blocks it is decoded front to back.
        const QByteArray b = Testdaten::lies(gepackt.value(QStringLiteral("bloecke")));
        QTest::newRow("xz in Blöcken abgeschnitten") << "k4.xz" << b.left(b.size() / 2) << 1;
        QTest::newRow("gzip-Daten mit Endung xz") << "k2.xz" << g << 1;
        QTest::newRow("gz abgeschnitten") << "k.gz" << g.left(g.size() / 2) << 0;
        QTest::newRow("unkomprimiert") << "k.img" << roh.left(1 << 20) << 0;
        QTest::newRow("leer") << "k3.xz" << QByteArray() << 1;
    }

    void kaputteDatenEndenDenStromFrueh() {
        QFETCH(QString, name);
        QFETCH(QByteArray, inhalt);
        QFETCH(int, zeilen);
        const int vorher = zeilenImProtokoll();
        const Kern::Strom strom =
            Kern::entpackStrom(Testdaten::schreibe(ordner.filePath(name), inhalt));
        const QByteArray gelesen = lies(strom.fd);
        strom.ende();
        QVERIFY(gelesen.size() < roh.size());
        QVERIFY(roh.startsWith(gelesen)); // what came is right, it just ends early
        QCOMPARE(zeilenImProtokoll() - vorher, zeilen);
        QVERIFY(ohneKinder());
    }

    // A damaged block ends the stream at that block, whichever decoder meets
    // it; the blocks before it come whole.
    void beschaedigterBlock_data() {
        QTest::addColumn<int>("block");
        QTest::newRow("zweiter Block") << 1;
        QTest::newRow("vierter Block") << 3;
    }

    void beschaedigterBlock() {
        QFETCH(int, block);
        const QString quelle = gepackt.value(QStringLiteral("bloecke"));
        const auto anfaenge = blockAnfaenge(quelle);
        QVERIFY(anfaenge.size() > block + 1);
        QByteArray kaputt = Testdaten::lies(quelle);
        const qint64 mitte = (anfaenge[block].first + anfaenge[block + 1].first) / 2;
        kaputt[mitte] = char(kaputt[mitte] ^ 0x55);
        const int vorher = zeilenImProtokoll();
        const Kern::Strom strom = Kern::entpackStrom(
            Testdaten::schreibe(ordner.filePath(QStringLiteral("kaputt%1.xz").arg(block)), kaputt));
        const QByteArray gelesen = lies(strom.fd);
        strom.ende();
        const qint64 von = anfaenge[block].second, bis = anfaenge[block + 1].second;
        QVERIFY2(gelesen.size() >= von && gelesen.size() <= bis,
                 qPrintable(QString::number(gelesen.size())));
        QVERIFY(gelesen.left(von) == roh.left(von));
        QCOMPARE(zeilenImProtokoll() - vorher, 1);
    }

    void unlesbareXzDatei() {
        const int vorher = offeneDeskriptoren();
        try {
            Kern::entpackStrom(ordner.filePath(QStringLiteral("fehlt.xz")));
            QFAIL("kein Fehler");
        } catch (const TFFehler& f) {
            QCOMPARE(f.text, QStringLiteral("Image nicht lesbar."));
        }
        QCOMPARE(offeneDeskriptoren(), vorher);
    }

    void fruehesEndeHaeltDenErzeugerAn_data() {
        QTest::addColumn<QString>("quelle");
        QTest::newRow("xz") << "xz";
        QTest::newRow("xz in Blöcken") << "bloecke";
        QTest::newRow("gz") << "gz";
    }

    void fruehesEndeHaeltDenErzeugerAn() {
        QFETCH(QString, quelle);
        const bool istXz = quelle != QStringLiteral("gz");
        const int vorher = offeneDeskriptoren();
        const int zeilenVorher = zeilenImProtokoll();
        // Were the producer not stopped, `ende` would wait out this whole limit.
        Takt lang;
        lang.entpackerEnde = 3600;
        const Kern::Strom strom = Kern::entpackStrom(gepackt.value(quelle), lang);
        QCOMPARE(lies(strom.fd, 1 << 20).left(1 << 20), roh.left(1 << 20));
        QElapsedTimer uhr;
        uhr.start();
        strom.ende();
        QVERIFY2(uhr.elapsed() < 1800 * 1000, qPrintable(QString::number(uhr.elapsed())));
        QCOMPARE(offeneDeskriptoren(), vorher);
        QVERIFY(ohneKinder());
        // The decoder met the closed pipe and said so; gunzip was just stopped.
        QCOMPARE(zeilenImProtokoll() - zeilenVorher, istXz ? 1 : 0);
        // Neither changed how the process handles SIGPIPE.
        struct sigaction jetzt {};
        QCOMPARE(::sigaction(SIGPIPE, nullptr, &jetzt), 0);
        QVERIFY(jetzt.sa_handler == SIG_DFL);
    }

    void endeWartetHoechstensDieFrist() {
        // A decoder stuck on its input: a FIFO that delivers the start of the
        // file and then nothing.
        const QString fifo = ordner.filePath(QStringLiteral("haengt.xz"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const int vorher = offeneDeskriptoren();
        int schreiber = -1;
        std::thread oeffner(
            [&] { schreiber = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC); });
        Takt kurz;
        kurz.entpackerEnde = 1;
        const Kern::Strom strom = Kern::entpackStrom(fifo, kurz);
        oeffner.join();
        QVERIFY(schreiber >= 0);
        // Less than one output chunk, so the decoder waits for input, not for us.
        const QByteArray anfang = Testdaten::lies(xz).left(20000);
        QCOMPARE(::write(schreiber, anfang.constData(), size_t(anfang.size())),
                 ssize_t(anfang.size()));
        QThread::msleep(200);

        QElapsedTimer uhr;
        uhr.start();
        strom.ende();
        const qint64 dauer = uhr.elapsed();
        // It waited its limit, and not on: the decoder never ends by itself here.
        QVERIFY2(dauer >= 950 && dauer < 120000, qPrintable(QString::number(dauer)));
        // Once its input ends, the decoder cleans up after itself.
        ::close(schreiber);
        QVERIFY(zurueckAuf(vorher));
    }
};

QTEST_GUILESS_MAIN(TestEntpacken)
#include "tst_entpacken.moc"
