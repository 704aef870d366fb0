/*
 * Runs the program with --selbsttest and a target path, then judges the PNG it writes by counting
 * pixels of known colours instead of comparing whole pictures, so fonts may differ between
 * computers. initTestCase first prepares the device lists and a server that stalls; bild then
 * brings the window into one state per table row through environment variables. The remaining
 * tests check that a run leaves stored settings and the log alone, and that an unwritable target
 * is reported. The colour helpers read scan lines as 32-bit pixels, so pictures are converted
 * before counting.
 */
#include "app/ansicht.h"
#include "tests/support/datenordner.h"
#include "tests/support/httpserver/pruefserver.h"
#ifdef __linux__
#include "tests/support/karten/testkarte.h"
#endif
#include "tests/support/programmlauf.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The colour that appears when `c` is painted on white with opacity `deckung`. A channel of 0 at
// 0.14 gives 255 * 0.86, rounded 219; a channel of 100 at 0.8 gives 80 + 51 = 131.
QRgb ueberWeiss(const QColor& c, double deckung) {
    auto kanal = [&](int wert) { return qRound(wert * deckung + 255 * (1 - deckung)); };
    return qRgb(kanal(c.red()), kanal(c.green()), kanal(c.blue()));
}

// How many pixels are clearly red: a red text drawn on white or grey,
// however thin its font's strokes, which no other colour of the window
// gives.
int rotstich(const QImage& bild) {
    // Red has to exceed the stronger of the other two channels by more than 40: (200, 150, 150)
    // counts with 50, while a grey gives 0 at any brightness.
    int n = 0;
    for (int y = 0; y < bild.height(); ++y) {
        const auto* zeile = reinterpret_cast<const QRgb*>(bild.constScanLine(y));
        for (int x = 0; x < bild.width(); ++x)
            if (qRed(zeile[x]) - qMax(qGreen(zeile[x]), qBlue(zeile[x])) > 40) ++n;
    }
    return n;
}

// How many pixels lie within 2 of `farbe` in every channel.
int anzahl(const QImage& bild, QRgb farbe) {
    // The channels are compared one by one, so alpha plays no part. The tolerance absorbs rounding
    // when translucent colours are blended.
    int n = 0;
    for (int y = 0; y < bild.height(); ++y) {
        const auto* zeile = reinterpret_cast<const QRgb*>(bild.constScanLine(y));
        for (int x = 0; x < bild.width(); ++x)
            if (qAbs(qRed(zeile[x]) - qRed(farbe)) <= 2 &&
                qAbs(qGreen(zeile[x]) - qGreen(farbe)) <= 2 &&
                qAbs(qBlue(zeile[x]) - qBlue(farbe)) <= 2)
                ++n;
    }
    return n;
}

} // namespace

// The self-test as a user runs it: the real program without any display,
// pictures kept in the build folder for a look.
class TestSelbsttest : public QObject {
    Q_OBJECT

    QTemporaryDir quelle;
    // Its protokoll() supplies the log text that aendertNichtsAmRechner searches after the run.
    Datenordner daten;
    // Sends half of the device list, then nothing: a list still on its way.
    Pruefserver stumm;
    QString bilder = QDir::current().filePath(QStringLiteral("selbsttest-bilder"));

  private slots:
    // Qt Test calls this once before the other tests; they rely on the lists and the server set up
    // here.
    void initTestCase() {
        QVERIFY(QDir().mkpath(bilder));
        QFile f(quelle.filePath("manifest.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One device for each of the three kinds the window is shown with. The ids are what
        // TORVIFLASH_TESTGERAET selects in the rows below.
        const QJsonArray geraete{
            QJsonObject{{"id", "sd"}, {"kurz", "Box"}, {"name", "Box"}, {"art", "sd"}},
            QJsonObject{{"id", "zero"}, {"kurz", "Zero"}, {"art", "sd_wlan"}},
            QJsonObject{{"id", "lyra"}, {"kurz", "Lyra"}, {"art", "lyra"}}};
        f.write(QJsonDocument(QJsonObject{{"format", 1}, {"geraete", geraete}}).toJson());
        f.close();
        // A readable list without devices, kept in its own folder so that a row can choose it by
        // path. The folder has to exist before open can succeed, hence the order in the condition
        // below.
        QFile leer(quelle.filePath("leer/manifest.json"));
        QVERIFY(QDir().mkpath(quelle.filePath("leer")) && leer.open(QIODevice::WriteOnly));
        leer.write(R"({"format": 1, "geraete": []})");
        // Blanks are enough as content, because the transfer hangs before the file is complete.
        stumm.datei(QStringLiteral("manifest.json"), QByteArray(4096, ' '));
        stumm.stoerung(QStringLiteral("manifest.json"),
                       Pruefserver::fehler(Pruefserver::Art::Haengen));
    }

    // A row names the picture, the source of the device list and extra variables, then says what
    // must be visible: a green start button, a highlighted tile, red text. The last column marks
    // the row that needs a test card.
    void bild_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("liste");
        QTest::addColumn<Umgebung>("umgebung");
        QTest::addColumn<bool>("startGruen");
        QTest::addColumn<bool>("kachelAktiv");
        QTest::addColumn<bool>("rot");
        QTest::addColumn<bool>("karte");
        const QString da = quelle.path();
        QTest::newRow("leere Liste")
            << "leere_liste" << da + "/leer" << Umgebung{{"TORVIFLASH_TESTCODE", "AB2CD3"}} << false
            << false << true << false;
        // Nothing creates this folder, so loading fails and the error shows in red.
        QTest::newRow("Ladefehler")
            << "ladefehler" << da + "/fehlt" << Umgebung{} << false << false << true << false;
        // A device is chosen but there is no card to write to: the tile is highlighted while the
        // start button stays grey, and that is no error.
        QTest::newRow("SD ohne Karte") << "sd" << da << Umgebung{{"TORVIFLASH_TESTCODE", "AB2CD3"}}
                                       << false << true << false << false;
        // Forty letters exceed the 32 a WLAN name may have, which must bring up red text and keep
        // the start button grey.
        QTest::newRow("SD mit WLAN-Fehler") << "sd_wlan" << da
                                            << Umgebung{{"TORVIFLASH_TESTGERAET", "zero"},
                                                        {"TORVIFLASH_TESTWLAN", QString(40, 'x')},
                                                        {"TORVIFLASH_TESTCODE", "AB2CD3"}}
                                            << false << true << true << false;
        QTest::newRow("Lyra einrichten")
            << "lyra" << da
            << Umgebung{{"TORVIFLASH_TESTGERAET", "lyra"}, {"TORVIFLASH_TESTCODE", "AB2CD3"}}
            << true << true << false << false;
        QTest::newRow("Lyra Werkszustand")
            << "lyra_werks" << da
            << Umgebung{{"TORVIFLASH_TESTGERAET", "lyra"}, {"TORVIFLASH_TESTWERKS", "1"}} << true
            << true << false << false;
        // An id that is not in the list must not leave the window without a choice: a tile is
        // still highlighted and nothing turns red.
        QTest::newRow("unbekanntes Gerät")
            << "unbekannt" << da
            << Umgebung{{"TORVIFLASH_TESTGERAET", "gibtsnicht"}, {"TORVIFLASH_TESTCODE", "AB2CD3"}}
            << false << true << false << false;
        // While the list is still loading there is neither a tile nor an error, which separates
        // this state from "Ladefehler".
        QTest::newRow("Geräteliste lädt noch")
            << "laden" << stumm.basis() << Umgebung{{"TORVIFLASH_TESTCODE", "AB2CD3"}} << false
            << false << false << false;
        QTest::newRow("SD mit Karte")
            << "sd_karte" << da
            << Umgebung{{"TORVIFLASH_TESTCODE", "AB2CD3"}, {"TORVIFLASH_VIRTUELL", "1"}} << true
            << true << false << true;
    }

    void bild() {
        QFETCH(QString, name);
        QFETCH(QString, liste);
        QFETCH(Umgebung, umgebung);
        QFETCH(bool, startGruen);
        QFETCH(bool, kachelAktiv);
        QFETCH(bool, rot);
        QFETCH(bool, karte);
#ifdef __linux__
        // A loop device stands in for the card in the reader.
        std::unique_ptr<Testkarte> k;
        // Declared outside the condition so that the card outlives the program run; inside it, the
        // card would be gone before the program looked for it.
        if (karte) {
            if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
            // 8 << 20 is 8388608 bytes, or 8 MiB.
            k = std::make_unique<Testkarte>(Kartenwunsch{.bytes = 8 << 20});
            QVERIFY2(k->bereit(), qPrintable(k->fehler()));
            umgebung << qMakePair(QStringLiteral("TORVIFLASH_ABBILD"), k->datei());
        }
#else
        if (karte) QSKIP("Testkarten gibt es nur unter Linux.");
#endif
        const QString ziel = bilder + "/" + name + ".png";
        // Pictures stay in the build folder between runs; an old one must not pass for the result
        // of this run.
        QFile::remove(ziel);
        // The program gets its own settings folder, so a WLAN name stored by the person running
        // the test cannot change the picture.
        umgebung << qMakePair(QStringLiteral("TORVIFLASH_QUELLE"), liste)
                 << qMakePair(QStringLiteral("XDG_CONFIG_HOME"), quelle.filePath("konfig"))
                 << qMakePair(QStringLiteral("DISPLAY"), QString())
                 << qMakePair(QStringLiteral("QT_QPA_PLATFORM"), QString());
        const Programmlauf lauf = starteProgramm({"--selbsttest", ziel}, umgebung, 60);
        // Compared before the exit code, so a failed run shows its message first.
        QCOMPARE(lauf.aus, ("Selbsttest: " + ziel + "\n").toUtf8());
        QCOMPARE(lauf.code, 0);
        QImage png(ziel);
        QVERIFY(!png.isNull());
        // Gives four bytes per pixel, which anzahl and rotstich need for reading a scan line as
        // QRgb.
        const QImage b = png.convertToFormat(QImage::Format_RGB32);
        const qreal skala = png.devicePixelRatio();
        QCOMPARE(b.width(), qRound(Hauptansicht::breite * skala));
        // An area grows with the square of the scale: the button needs over 16000 matching pixels
        // at scale 1 and over 64000 at scale 2.
        const int knopf = int(400 * 40 * skala * skala);
        // The disabled button is recognised by the line colour at 80 percent over white, so a grey
        // start is proven too and not just the absence of green.
        if (startGruen)
            QVERIFY(anzahl(b, Farbe::gruen().rgb()) > knopf);
        else
            QVERIFY(anzahl(b, ueberWeiss(Farbe::linie(), 0.8)) > knopf);
        const int kachel = anzahl(b, ueberWeiss(Farbe::gruen(), 0.14));
        // Comparing two bools checks both directions: with no active tile there must be at most
        // 4000 such pixels at scale 1.
        QCOMPARE(kachel > int(100 * 40 * skala * skala), kachelAktiv);
        // Up to ten reddish pixels are tolerated in a picture without red text.
        QCOMPARE(rotstich(b) > 10, rot);
    }

    // The self-test draws the WLAN name it is given but keeps the one the
    // technician stored; Qt's own chatter reaches neither the log file nor
    // standard error.
    void aendertNichtsAmRechner() {
        const QString konfig = quelle.filePath(QStringLiteral("eigene-konfig"));
        // On Linux QSettings looks for organisation/application.conf below XDG_CONFIG_HOME. The
        // path must match the program's own, or the check at the end would look at a file the
        // program does not use.
        const QString datei = konfig + QStringLiteral("/TorviFlash/TorviFlash.conf");
        {
            // The block ends the QSettings object, which writes the value to disk before the
            // program starts.
            QSettings gespeichert(datei, QSettings::IniFormat);
            gespeichert.setValue(QStringLiteral("wlanName"), QStringLiteral("Werkstatt"));
        }
        const QString ziel = bilder + QStringLiteral("/fremdes_wlan.png");
        // The drawn name differs from the stored one, so saving it would show. The unset runtime
        // folder and the enabled debug rules provoke messages from Qt, without which the log check
        // would prove little.
        const Programmlauf lauf = starteProgramm({"--selbsttest", ziel},
                                                 {{"TORVIFLASH_QUELLE", quelle.path()},
                                                  {"TORVIFLASH_TESTGERAET", "zero"},
                                                  {"TORVIFLASH_TESTWLAN", "Büro WLAN"},
                                                  {"XDG_CONFIG_HOME", konfig},
                                                  {"XDG_RUNTIME_DIR", QString()},
                                                  {"QT_LOGGING_RULES", "*.debug=true"},
                                                  {"DISPLAY", QString()},
                                                  {"QT_QPA_PLATFORM", QString()}},
                                                 60);
        QCOMPARE(lauf.aus, ("Selbsttest: " + ziel + "\n").toUtf8());
        QCOMPARE(lauf.code, 0);
        QCOMPARE(
            QSettings(datei, QSettings::IniFormat).value(QStringLiteral("wlanName")).toString(),
            QStringLiteral("Werkstatt"));
        QCOMPARE(lauf.fehler, QByteArray());
        const QString protokoll = daten.protokoll();
        // Three traces are searched for: a prefix "Qt: ", the name of the unset variable and the
        // "qt." of Qt's logging categories. On failure just the first 2000 characters are printed.
        QVERIFY2(!protokoll.contains(QStringLiteral("Qt: ")) &&
                     !protokoll.contains(QStringLiteral("XDG_RUNTIME_DIR")) &&
                     !protokoll.contains(QStringLiteral("qt.")),
                 qPrintable(protokoll.left(2000)));
    }

    void pfadOhneOrdner() {
        const QString ziel = quelle.filePath("gibtsnicht/bild.png");
        const Programmlauf lauf =
            starteProgramm({"--selbsttest", ziel}, {{"TORVIFLASH_QUELLE", quelle.path()}}, 60);
        QCOMPARE(lauf.code, 1);
        // "Selbsttest: " has 12 characters and the newline is one more, so a length above 14
        // demands some reason after the prefix. The path must not be there, as that would look
        // like the success line.
        QVERIFY2(lauf.aus.startsWith("Selbsttest: ") && lauf.aus.size() > 14 &&
                     !lauf.aus.contains(ziel.toUtf8()) && lauf.aus.count('\n') == 1,
                 lauf.aus.constData());
        QVERIFY(!QFile::exists(ziel));
    }
};

// QImage can load and convert pictures without a GUI application, so this test runs without a
// display as well.
QTEST_GUILESS_MAIN(TestSelbsttest)
#include "tst_selbsttest.moc"
