#include "core/core.h"
#include "tests/support/karten/boximage.h"
#include "tests/support/karten/kartenbild.h"
#include "tests/support/karten/kartenliste.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString FREIGABE_FEHLT = QStringLiteral(
    "macOS hat den Zugriff auf die Karte nicht freigegeben (Passwort abgebrochen?). Bitte noch "
    "einmal starten und das Passwort eines Administrators eingeben.");

// Bytes that steer a terminal or cut a line: every control character but the line feed.
bool hatSteuerzeichen(const QByteArray& text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n') || b == 0x7f) return true;
    }
    return text.contains("\xc2\x85") || text.contains("\xe2\x80\xa8") ||
           text.contains("\xe2\x80\xa9");
}

QStringList zeilen(const QByteArray& text) {
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Every line of the log file is one record: the date, a blank, the text.
void pruefeProtokoll(const QString& ordner) {
    const QByteArray roh = Testdaten::lies(QDir(ordner).filePath(QStringLiteral("protokoll.txt")));
    QVERIFY(!roh.isEmpty());
    QVERIFY2(!hatSteuerzeichen(roh), roh.constData());
    static const QRegularExpression satz(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\S"));
    for (const QString& z : zeilen(roh))
        QVERIFY2(satz.match(z).hasMatch(), qPrintable(z));
}

// Makes a folder and what lies in it readable, and its programs runnable, for every user.
void fuerAlle(const QString& ordner) {
    ::chmod(QFile::encodeName(ordner).constData(), 0755);
    QDirIterator it(ordner, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString pfad = it.next();
        const bool offen = it.fileInfo().isDir() || it.fileInfo().isExecutable();
        ::chmod(QFile::encodeName(pfad).constData(), offen ? 0755 : 0644);
    }
}

} // namespace

// What the command line prints and logs, whatever the device list, the
// tools, the arguments and the environment bring along: the real executable.
class TestAusgabe : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit{QStringLiteral("/dev/shm/tf-ausgabe-XXXXXX")};

    QString quelle() const { return arbeit.filePath(QStringLiteral("quelle")); }

    // A device list without cards: enough for the modes that stop before one.
    bool listeOhneBild() {
        const QJsonObject box{{"id", "box"}, {"name", "Box"}, {"art", "sd_wlan"}};
        return schreibeGeraeteliste(quelle(), {box});
    }

  private slots:
    void initTestCase() { QVERIFY(arbeit.isValid()); }

    void unbekanntesGeraetBleibtEineZeile_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("zeile");
        QTest::newRow("Zeilenumbruch")
            << "x\nERGEBNIS: gefaelscht"
            << "Gerät x ERGEBNIS: gefaelscht steht nicht in der Geräteliste";
        QTest::newRow("Bildschirm löschen") << "x\x1b[2J"
                                            << QStringLiteral("Gerät x\ufffd[2J steht nicht in der "
                                                              "Geräteliste");
        QTest::newRow("Zeilentrenner")
            << QStringLiteral("x\u2028y") << "Gerät x y steht nicht in der Geräteliste";
    }

    void unbekanntesGeraetBleibtEineZeile() {
        QFETCH(QString, id);
        QFETCH(QString, zeile);
        QVERIFY(listeOhneBild());
        QTemporaryDir daten;
        const Programmlauf lauf =
            starteProgramm({"--auftrag", id},
                           {{"TORVIFLASH_QUELLE", quelle()}, {"TORVIFLASH_ORDNER", daten.path()}});
        QCOMPARE(lauf.code, 2);
        QCOMPARE(QString::fromUtf8(lauf.aus), zeile + "\n");
    }

    // The arguments are the process's bytes as UTF-8: nothing is dropped or taken away.
    void argumenteKommenUnveraendertAn_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("passwort");
        QTest::newRow("BOM vor Name und Passwort")
            << QStringLiteral("\ufeffWerkstatt") << QStringLiteral("\ufeffgeheim123");
        QTest::newRow("Name wie eine Qt-Option") << "-qmljsdebugger=port:1234"
                                                 << "geheim123";
        QTest::newRow("Passwort wie eine Qt-Option") << "Werkstatt"
                                                     << "-qmljsdebugger=block";
        QTest::newRow("ungültiges UTF-8 wird ersetzt")
            << QString::fromUtf8("Halle\xff") << "geheim123";
    }

    void argumenteKommenUnveraendertAn() {
        QFETCH(QString, name);
        QFETCH(QString, passwort);
        const Programmlauf lauf = starteProgramm({"--wlan-vorschau", name, passwort});
        QCOMPARE(lauf.code, 0);
        QCOMPARE(QString::fromUtf8(lauf.aus), Kern::wlanConfig(name, passwort));
    }

    // No child of the job (diskutil, gunzip, fusefat ...) learns the WLAN password.
    void passwortBleibtBeimProgramm() {
        QVERIFY(listeOhneBild());
        QTemporaryDir system, daten;
        const QString umgebung = system.filePath(QStringLiteral("umgebung"));
        for (const char* name : {"diskutil", "hdiutil"})
            Testdaten::schreibe(system.filePath(QString::fromLatin1(name)),
                                "#!/bin/sh\nenv >> \"$(dirname \"$0\")/umgebung\"\nexit 1\n", 0755);
        const Programmlauf lauf = starteProgramm(
            {"--virtuell", "--auftrag", "box", "--ziel", "loop99", "--wlan", "Werkstatt"},
            {{"TORVIFLASH_QUELLE", quelle()},
             {"TORVIFLASH_ORDNER", daten.path()},
             {"TORVIFLASH_SYSTEM", system.path()},
             // Test mode asks the tools only while a test image is named.
             {"TORVIFLASH_ABBILD", system.filePath(QStringLiteral("karte.img"))},
             {"TORVIFLASH_WLAN_PASSWORT", "geheim-tf-4711"}});
        QCOMPARE(lauf.code, 2);
        const QByteArray gesehen = Testdaten::lies(umgebung);
        QVERIFY2(gesehen.contains("TORVIFLASH_QUELLE="), "kein Kind gestartet");
        QVERIFY(!gesehen.contains("TORVIFLASH_WLAN_PASSWORT"));
        QVERIFY(!gesehen.contains("geheim-tf-4711"));
    }

    // A whole SD job whose device list carries control characters in its
    // texts, with a WLAN name and password that begin with a BOM.
    void sdAuftragMitFremdenTexten() {
        if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Bauplan plan;
        plan.mib = 20;
        plan.datenAbMib = {18};
        const Boximage bild = baueBoximage(ordner.path(), plan);
        QVERIFY2(bild.fehler.isEmpty(), qPrintable(bild.fehler));
        QJsonObject eintrag = sdEintrag(bild, QStringLiteral("sd_wlan"));
        eintrag.insert(
            "name",
            QString::fromUtf8(QByteArray("Testbox\nERGEBNIS: gefaelscht\x1b[31m") + '\0' + '!'));
        QJsonObject image = eintrag.value("image").toObject();
        image.insert("titel", QStringLiteral("Image\r\n12:00:00  Karte geschrieben\u2028x"));
        eintrag.insert("image", image);
        eintrag.insert("danach", QStringLiteral("Fertig.\nERGEBNIS: gefaelscht\u0085\u009b2J"));
        const QString liste = ordner.filePath(QStringLiteral("quelle"));
        QVERIFY(legeImageAb(liste, bild) && schreibeGeraeteliste(liste, {eintrag}));
        Testkarte karte({.bytes = 32 << 20, .ordner = ordner.path()});
        QVERIFY2(karte.bereit(), qPrintable(karte.fehler()));
        QTemporaryDir daten;

        const QString name = QStringLiteral("\ufeffWerkstatt");
        const QString passwort = QStringLiteral("\ufeffgeheim123");
        const Programmlauf lauf = starteProgramm(
            {"--virtuell", "--auftrag", "box", "--ziel", karte.disk(), "--wlan", name},
            {{"TORVIFLASH_QUELLE", liste},
             {"TORVIFLASH_ORDNER", daten.path()},
             {"TORVIFLASH_ABBILD", karte.datei()},
             {"TORVIFLASH_WLAN_PASSWORT", passwort},
             {"TORVIFLASH_STOERUNG", QString()},
             {"TORVIFLASH_SYSTEM", QString()}});
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        QCOMPARE(lauf.fehler, QByteArray());
        QVERIFY2(!hatSteuerzeichen(lauf.aus), lauf.aus.constData());
        const QStringList aus = zeilen(lauf.aus);
        static const QRegularExpression logZeile(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  \\S"));
        for (qsizetype i = 0; i + 1 < aus.size(); ++i)
            QVERIFY2(logZeile.match(aus[i]).hasMatch(), qPrintable(aus[i]));
        QCOMPARE(aus.last(), QStringLiteral("ERGEBNIS: SD-Karte fertig · Fertig. ERGEBNIS: "
                                            "gefaelscht \ufffd2J"));
        const QString geraet =
            QStringLiteral("  Gerät: Testbox ERGEBNIS: gefaelscht\ufffd[31m\ufffd! · "
                           "Image: Image  12:00:00  Karte geschrieben x");
        QCOMPARE(aus.filter(QStringLiteral("Gerät: ")).value(0).mid(8), geraet);
        pruefeProtokoll(daten.path());
        // The password went to the card as given, the BOM included.
        QCOMPARE(fatDatei(karte.datei(), "network-config"),
                 Kern::wlanConfig(name, passwort).toUtf8());
    }

    // A reader with 4 KiB sectors and an image that ends inside one: the
    // card is written and proven, not taken for a locked one.
    void karteMitGrossenSektoren() {
        if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Bauplan plan;
        plan.mib = 20;
        plan.rest = 1000;
        plan.endung = QStringLiteral(".img.gz");
        plan.datenAbMib = {18};
        const Boximage bild = baueBoximage(ordner.path(), plan);
        QVERIFY2(bild.fehler.isEmpty(), qPrintable(bild.fehler));
        const QString liste = ordner.filePath(QStringLiteral("quelle"));
        QVERIFY(legeImageAb(liste, bild) && schreibeGeraeteliste(liste, {sdEintrag(bild)}));
        Testkarte karte({.bytes = 32 << 20, .ordner = ordner.path(), .sektor = 4096});
        QVERIFY2(karte.bereit(), qPrintable(karte.fehler()));
        QTemporaryDir daten;

        const Programmlauf lauf =
            starteProgramm({"--virtuell", "--auftrag", "box", "--ziel", karte.disk()},
                           {{"TORVIFLASH_QUELLE", liste},
                            {"TORVIFLASH_ORDNER", daten.path()},
                            {"TORVIFLASH_ABBILD", karte.datei()},
                            {"TORVIFLASH_STOERUNG", QString()},
                            {"TORVIFLASH_SYSTEM", QString()}});
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        QCOMPARE(zeilen(lauf.aus).last(),
                 QStringLiteral("ERGEBNIS: SD-Karte fertig · Die SD-Karte ist fertig."));
        QVERIFY(karte.lies(0, bild.groesse) == Testdaten::lies(bild.roh));
        const qint64 rest = 4096 - bild.groesse % 4096;
        QCOMPARE(karte.lies(bild.groesse, rest), QByteArray(rest, '\0'));
    }

    // authopen and the tools it asks write their complaints to the log, not
    // onto the technician's terminal.
    void authopenSchreibtInsProtokoll() {
        if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
        const QStringList niemand = alsNiemand();
        if (niemand.isEmpty()) QSKIP("setsid oder setpriv fehlt");
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Bauplan plan;
        plan.mib = 20;
        const Boximage bild = baueBoximage(ordner.path(), plan);
        QVERIFY2(bild.fehler.isEmpty(), qPrintable(bild.fehler));
        const QString liste = ordner.filePath(QStringLiteral("quelle"));
        QVERIFY(legeImageAb(liste, bild) && schreibeGeraeteliste(liste, {sdEintrag(bild)}));
        Testkarte karte({.bytes = 32 << 20, .ordner = ordner.path()});
        QVERIFY2(karte.bereit(), qPrintable(karte.fehler()));
        // The card is root's alone: the user must ask for it.
        QVERIFY(::chmod(QFile::encodeName(karte.geraet()).constData(), 0600) == 0);

        // The program in its installed layout where the user nobody may run it.
        const QString programm = ordner.filePath(QStringLiteral("bin/torviflash"));
        QDir().mkpath(ordner.filePath(QStringLiteral("bin")));
        QVERIFY(QFile::copy(QStringLiteral(TORVI_PROGRAMM), programm));
        const QDir ersatz(QStringLiteral(TORVI_STANDINS));
        QDir().mkpath(ordner.filePath(QStringLiteral("libexec/torviflash")));
        for (const QString& name : ersatz.entryList(QDir::Files))
            QVERIFY(QFile::copy(ersatz.filePath(name),
                                ordner.filePath(QStringLiteral("libexec/torviflash/") + name)));
        const QString daten = ordner.filePath(QStringLiteral("daten"));
        QDir().mkpath(daten);
        fuerAlle(ordner.path());
        ::chmod(QFile::encodeName(daten).constData(), 0777);
        ::chmod(QFile::encodeName(arbeit.path()).constData(), 0755);

        const Programmlauf lauf =
            starte(niemand.value(0),
                   niemand.mid(1) + QStringList{programm, "--virtuell", "--auftrag", "box",
                                                "--ziel", karte.disk()},
                   {{"TORVIFLASH_QUELLE", liste},
                    {"TORVIFLASH_ORDNER", daten},
                    {"TORVIFLASH_ABBILD", karte.datei()},
                    {"TORVIFLASH_STOERUNG", QString()},
                    {"TORVIFLASH_SYSTEM", QString()},
                    {"HOME", daten}},
                   {}, 120);
        QCOMPARE(lauf.code, 1);
        QCOMPARE(zeilen(lauf.aus).value(zeilen(lauf.aus).size() - 1, QString()),
                 QStringLiteral("FEHLER: ") + FREIGABE_FEHLT);
        QVERIFY2(lauf.fehler.isEmpty(), lauf.fehler.constData());
        const QString protokoll = QString::fromUtf8(
            Testdaten::lies(QDir(daten).filePath(QStringLiteral("protokoll.txt"))));
        QVERIFY2(protokoll.contains(
                     QStringLiteral("authopen: Der Zugriff auf „%1“ wurde nicht freigegeben.")
                         .arg(karte.geraet())),
                 qPrintable(protokoll));
        pruefeProtokoll(daten);
    }
};

QTEST_GUILESS_MAIN(TestAusgabe)
#include "tst_ausgabe.moc"
