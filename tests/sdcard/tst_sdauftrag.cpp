#include "core/kern.h"
#include "tests/support/dashboard/attrappe.h"
#include "tests/support/datenordner.h"
#include "tests/support/karten/boximage.h"
#include "tests/support/karten/geraeteliste.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/karten/werkzeuglauf.h"
#include "tests/support/programmlauf.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 MiB = 1048576;

QByteArray lies(const QString& datei, qint64 von, qint64 menge) {
    QFile f(datei);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(von)) return {};
    return f.read(menge);
}

// A file on the card's boot partition, read straight from the card image.
QByteArray startDatei(const QString& karte, const QString& name) {
    return rufe(QStringLiteral("mtype"),
                {QStringLiteral("-i"), karte + QStringLiteral("@@1M"), QStringLiteral("::") + name})
        .aus;
}

QString letzteZeile(const QByteArray& aus) {
    const QList<QByteArray> zeilen = aus.trimmed().split('\n');
    return QString::fromUtf8(zeilen.last());
}

const QString DANACH = QStringLiteral("Die SD-Karte ist fertig.");
const QString DANACH_CODE = QStringLiteral(
    "Die SD-Karte ist fertig, der Beitrittscode ist drauf: Die Box hängt nach der Installation "
    "gleich an ihrer Anlage.");

} // namespace

// The SD-card job from the device list to the ejected card, through the real
// executable where a technician would use it.
class TestSdAuftrag : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit{QStringLiteral("/dev/shm/tf-sd-XXXXXX")};
    DashboardAttrappe dashboard;

    // An image in the local device list, as entry "box".
    bool bereiteVor(const QString& ordner, const Bauplan& plan, Boximage& bild,
                    const QString& art = QStringLiteral("sd")) {
        bild = baueBoximage(ordner, plan);
        if (!bild.fehler.isEmpty()) qWarning() << bild.fehler;
        QJsonObject lyra{{"id", "lyra"}, {"name", "Lyra"}, {"art", "lyra"}};
        return bild.fehler.isEmpty() && legeImageAb(quelle(), bild) &&
               schreibeGeraeteliste(quelle(), {sdEintrag(bild, art), lyra});
    }

    // The card the job is given, as the app would have picked it.
    static std::optional<Medium> gewaehlt(const Testkarte& karte) {
        for (const Medium& m : Kern::medien(4, 128, true))
            if (m.disk == karte.disk()) return m;
        return std::nullopt;
    }

    static Takt kurz() {
        Takt t;
        t.partitionsPause = 0.02;
        t.auswurfPause = 0;
        t.aushaengePause = 0;
        t.versuchsPause = 0;
        return t;
    }

    static QByteArray muster() { return QByteArray(MiB, char(0x5a)); }

    // Runs the dispatcher in this process, as the app does.
    StandBild fuehreAus(const QJsonObject& geraet, const Medium& medium, const QString& code,
                        const std::optional<QString>& token = {}) const {
        Stand stand;
        Kern::auftrag(stand, geraet, {}, quelle(), medium, code, true, false, {}, token, kurz());
        return stand.lesen();
    }

    QString quelle() const { return arbeit.filePath(QStringLiteral("quelle")); }

    QList<QPair<QString, QString>> umgebung(const Testkarte& karte, const QString& daten,
                                            const QString& stoerung = {}) const {
        return {{"TORVIFLASH_QUELLE", quelle()},
                {"TORVIFLASH_ORDNER", daten},
                {"TORVIFLASH_ABBILD", karte.datei()},
                {"TORVIFLASH_WLAN_PASSWORT", "geheim123"},
                {"TORVIFLASH_STOERUNG", stoerung.isEmpty() ? QString() : stoerung},
                {"TORVIFLASH_SYSTEM", QString()}};
    }

  private slots:
    void initTestCase() {
        if (const QString fehlt = kartenFehlen(); !fehlt.isEmpty()) QSKIP(qPrintable(fehlt));
        QVERIFY(arbeit.isValid());
        // fusefat leaves a flag in the FAT that only mtools complains about.
        qputenv("MTOOLS_SKIP_CHECK", "1");
        // In this process the stand-ins come from the build tree.
        qputenv("TORVIFLASH_SYSTEM", TORVI_STANDINS);
        QVERIFY(dashboard.starten() != 0);
        qputenv("TORVIFLASH_API",
                dashboard.adresse(QStringLiteral("/functions/v1/werkzeug/")).toUtf8());
    }

    void karteWirdGeschriebenUndBewiesen_data() {
        QTest::addColumn<QString>("endung");
        QTest::addColumn<qint64>("rest");
        QTest::newRow("xz") << ".img.xz" << qint64(0);
        QTest::newRow("gz, Größe kein Vielfaches von 512") << ".img.gz" << qint64(1000);
    }

    void karteWirdGeschriebenUndBewiesen() {
        QFETCH(QString, endung);
        QFETCH(qint64, rest);
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Bauplan plan;
        plan.endung = endung;
        plan.rest = rest;
        plan.datenAbMib = {20, 33};
        const Boximage bild = baueBoximage(ordner.path(), plan);
        QVERIFY2(bild.fehler.isEmpty(), qPrintable(bild.fehler));
        QVERIFY(legeImageAb(quelle(), bild));
        QVERIFY(schreibeGeraeteliste(quelle(), {sdEintrag(bild, QStringLiteral("sd_wlan"))}));
        Testkarte karte(ordner.path(), 64 * MiB);
        QVERIFY2(karte.bereit(), qPrintable(karte.fehler()));
        Datenordner daten;

        const Programmlauf lauf =
            starteProgramm({"--virtuell", "--auftrag", "box", "--ziel", karte.disk(), "--code",
                            "ab2c-d3", "--wlan", " Werkstatt \"5\""},
                           umgebung(karte, daten.pfad()));
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        QCOMPARE(letzteZeile(lauf.aus),
                 QStringLiteral("ERGEBNIS: SD-Karte fertig · ") + DANACH_CODE);
        QVERIFY(lauf.fehler.isEmpty());
        QVERIFY2(!karte.angeschlossen(), "Die Karte wurde nicht ausgeworfen.");

        // Outside the boot partition the card holds the image byte for byte,
        // the last block padded with zeros up to 512.
        QCOMPARE(lies(karte.datei(), 0, MiB), lies(bild.roh, 0, MiB));
        QCOMPARE(lies(karte.datei(), 17 * MiB, bild.groesse - 17 * MiB),
                 lies(bild.roh, 17 * MiB, bild.groesse - 17 * MiB));
        const qint64 gepolstert = (bild.groesse + 511) / 512 * 512;
        QCOMPARE(lies(karte.datei(), bild.groesse, gepolstert - bild.groesse),
                 QByteArray(gepolstert - bild.groesse, '\0'));
        QCOMPARE(startDatei(karte.datei(), "torvi-code.txt"), QByteArray("AB2CD3\n"));
        QCOMPARE(startDatei(karte.datei(), "network-config"),
                 Kern::wlanConfig(" Werkstatt \"5\"", "geheim123").toUtf8());
        QVERIFY(!startDatei(karte.datei(), "cmdline.txt").isEmpty());
        QVERIFY(
            daten.protokoll().contains("Karte geschrieben und zurückgelesen: Prüfsumme stimmt"));
    }

    void urteileUeberDieKarte_data() {
        QTest::addColumn<qint64>("mib");
        QTest::addColumn<QString>("stoerung");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("zeile");
        QTest::newRow("Leser liest einmal falsch")
            << qint64(40) << "wechselnd:20" << 0
            << "ERGEBNIS: SD-Karte fertig · " + DANACH +
                   " Der Kartenleser hat beim Prüfen an einer Stelle falsch gelesen, beim zweiten "
                   "Lesen stimmte alles: Die Karte ist in Ordnung. Den Kartenleser bei Gelegenheit "
                   "tauschen.";
        QTest::newRow("eine schlechte Stelle")
            << qint64(40) << "fest:20" << 1
            << "FEHLER: Die Karte hat die Daten an einer Stelle (bei 20 MB) nicht richtig "
               "gespeichert. Bitte eine andere SD-Karte verwenden. Kommt das mit jeder Karte, "
               "liegt es am Kartenleser.";
        QTest::newRow("gefälschte Karte ab 512 MB")
            << qint64(524) << "ende:512" << 1
            << "FEHLER: Die Karte hat ab 512 MB nichts mehr richtig gespeichert. So verhalten sich "
               "gefälschte Karten, die mehr Speicher angeben, als sie haben. Bitte eine andere "
               "SD-Karte verwenden.";
    }

    void urteileUeberDieKarte() {
        QFETCH(qint64, mib);
        QFETCH(QString, stoerung);
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Bauplan plan;
        plan.mib = mib;
        plan.datenAbMib = {20, 512, 516, 520};
        plan.datenAbMib.erase(std::remove_if(plan.datenAbMib.begin(), plan.datenAbMib.end(),
                                             [&](qint64 m) { return m >= mib; }),
                              plan.datenAbMib.end());
        Boximage bild;
        QVERIFY(bereiteVor(ordner.path(), plan, bild));
        Testkarte karte(ordner.path(), (mib + 16) * MiB);
        QVERIFY2(karte.bereit(), qPrintable(karte.fehler()));
        Datenordner daten;

        const Programmlauf lauf =
            starteProgramm({"--virtuell", "--auftrag", "box", "--ziel", karte.disk()},
                           umgebung(karte, daten.pfad(), stoerung));
        QTEST(lauf.code, "code");
        QTEST(letzteZeile(lauf.aus), "zeile");
        QVERIFY(daten.protokoll().contains(QStringLiteral("  Prüfung: ")));
        QVERIFY(lauf.fehler.isEmpty());
    }

    void befehlszeileWeistZurueck_data() {
        QTest::addColumn<QStringList>("argumente");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("zeile");
        QTest::newRow("unbekanntes Gerät")
            << QStringList{"--auftrag", "gibtsnicht", "--ziel", "@"} << 2
            << "Gerät gibtsnicht steht nicht in der Geräteliste";
        QTest::newRow("ohne Ziel")
            << QStringList{"--auftrag", "box"} << 2 << "Ziel - ist kein erlaubter Datenträger";
        QTest::newRow("fremdes Ziel") << QStringList{"--auftrag", "box", "--ziel", "vda"} << 2
                                      << "Ziel vda ist kein erlaubter Datenträger";
        QTest::newRow("ungültiger Code")
            << QStringList{"--auftrag", "box", "--ziel", "@", "--code", "ABCDEI"} << 1
            << "FEHLER: Der Beitrittscode ist ungültig.";
        QTest::newRow("Lyra braucht kein Ziel")
            << QStringList{"--auftrag", "lyra", "--ziel", "gibtsnicht"} << 1
            << "FEHLER: Lyra-Boards kann diese Fassung des Flash-Werkzeugs noch nicht einrichten. "
               "Bitte die neue Fassung herunterladen.";
    }

    void befehlszeileWeistZurueck() {
        QFETCH(QStringList, argumente);
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Boximage bild;
        QVERIFY(bereiteVor(ordner.path(), Bauplan{}, bild));
        Testkarte karte(ordner.path(), 64 * MiB);
        QVERIFY2(karte.bereit(), qPrintable(karte.fehler()));
        QVERIFY(karte.schreibe(0, muster()));
        Datenordner daten;
        argumente.replaceInStrings(QStringLiteral("@"), karte.disk());
        const Programmlauf lauf =
            starteProgramm(QStringList{"--virtuell"} + argumente, umgebung(karte, daten.pfad()));
        QTEST(lauf.code, "code");
        QTEST(letzteZeile(lauf.aus), "zeile");
        QCOMPARE(karte.lies(0, MiB), muster());
    }

    void medienZeigtNurDasTestabbild() {
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Testkarte karte(ordner.path(), 64 * MiB);
        QVERIFY2(karte.bereit(), qPrintable(karte.fehler()));
        Datenordner daten;
        auto umg = umgebung(karte, daten.pfad());
        Programmlauf lauf = starteProgramm({"--medien", "--virtuell"}, umg);
        QCOMPARE(lauf.code, 0);
        QCOMPARE(lauf.aus, (karte.disk() + "\t67108864\t64 MB · Abbild\n").toUtf8());

        umg.append({"TORVIFLASH_ABBILD", QString()});
        lauf = starteProgramm({"--virtuell", "--medien"}, umg);
        QCOMPARE(lauf.code, 0);
        QCOMPARE(lauf.aus, QByteArray());
    }

    void schreibfehlerDerKarte() {
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Bauplan plan;
        plan.datenAbMib = {20};
        Boximage bild;
        QVERIFY(bereiteVor(ordner.path(), plan, bild));
        Testkarte karte(ordner.path(), 64 * MiB);
        QVERIFY2(karte.bereit(), qPrintable(karte.fehler()));
        QVERIFY(karte.schreibe(0, muster()));
        Datenordner daten;
        auto umg = umgebung(karte, daten.pfad());
        umg +=
            {{"LD_PRELOAD", TORVI_SHIM_SCHREIBFEHLER},
             {"TORVI_SHIM_GERAET", karte.geraet()},
             {"TORVI_SHIM_AB", QString::number(20 * MiB)},
             {"ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0"}};
        const Programmlauf lauf =
            starteProgramm({"--virtuell", "--auftrag", "box", "--ziel", karte.disk()}, umg);
        QCOMPARE(lauf.code, 1);
        QCOMPARE(letzteZeile(lauf.aus),
                 QStringLiteral("FEHLER: Schreiben auf die Karte fehlgeschlagen (%1). Ist der "
                                "Schreibschutz-Schieber an der Karte aktiv?")
                     .arg(QString::fromLocal8Bit(std::strerror(EIO))));
        // An interrupted card never looks finished.
        QCOMPARE(karte.lies(0, MiB), QByteArray(MiB, '\0'));
    }

    void karteWirdWiedererkannt_data() {
        QTest::addColumn<QString>("wechsel");
        QTest::addColumn<QString>("fehler");
        QTest::newRow("dieselbe Karte neu eingesteckt") << "neu"
                                                        << "";
        QTest::newRow("andere Karte im selben Leser")
            << "andere"
            << "Die gewählte Karte ist nicht mehr da oder wurde getauscht. Bitte neu auswählen.";
        QTest::newRow("Schreibschutz") << "schreibschutz"
                                       << "Die Karte ist schreibgeschützt. Den kleinen Schieber an "
                                          "der Seite der SD-Karte nach "
                                          "oben schieben und noch einmal starten.";
    }

    void karteWirdWiedererkannt() {
        QFETCH(QString, wechsel);
        QFETCH(QString, fehler);
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Boximage bild;
        QVERIFY(bereiteVor(ordner.path(), Bauplan{}, bild));
        Testkarte karte(ordner.path(), 64 * MiB);
        QVERIFY2(karte.bereit(), qPrintable(karte.fehler()));
        Datenordner daten;
        qputenv("TORVIFLASH_QUELLE", quelle().toUtf8());
        qputenv("TORVIFLASH_ABBILD", karte.datei().toUtf8());
        const auto medium = gewaehlt(karte);
        QVERIFY(medium);

        if (wechsel == "neu") QVERIFY(karte.neuEinstecken());
        if (wechsel == "schreibschutz") QVERIFY(karte.neuEinstecken(true));
        if (wechsel == "andere") QVERIFY(karte.tauschen(96 * MiB));
        QVERIFY(karte.schreibe(0, muster()));

        const StandBild b = fuehreAus(sdEintrag(bild), *medium, QString());
        QCOMPARE(b.fehler.value_or(QString()), fehler);
        if (fehler.isEmpty())
            QCOMPARE(b.ergebnis->text, DANACH);
        else
            QCOMPARE(karte.lies(0, MiB), muster());
    }

    void zuKleineKarteVorDemLaden() {
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Boximage bild;
        QVERIFY(bereiteVor(ordner.path(), Bauplan{}, bild));
        Datenordner daten;
        Medium klein{"loop99",         "Abbild", 32 * MiB, "loop99|Abbild|33554432||",
                     "32 MB · Abbild", true};
        const StandBild b = fuehreAus(sdEintrag(bild), klein, QString());
        QCOMPARE(b.fehler.value_or(QString()),
                 QStringLiteral("Die Karte ist zu klein: Das Image braucht 40 MB."));
        QVERIFY(QDir(daten.datei("cache")).isEmpty());
    }

    void codeVomDashboard_data() {
        QTest::addColumn<bool>("erreichbar");
        QTest::newRow("Dashboard liefert") << true;
        QTest::newRow("Dashboard gestört") << false;
    }

    void codeVomDashboard() {
        QFETCH(bool, erreichbar);
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Boximage bild;
        QVERIFY(bereiteVor(ordner.path(), Bauplan{}, bild));
        Testkarte karte(ordner.path(), 64 * MiB);
        QVERIFY2(karte.bereit(), qPrintable(karte.fehler()));
        Datenordner daten;
        qputenv("TORVIFLASH_ABBILD", karte.datei().toUtf8());
        const auto medium = gewaehlt(karte);
        QVERIFY(medium);
        QVERIFY(karte.schreibe(0, muster()));
        dashboard.zuruecksetzen();
        const QString token = dashboard.tokenAnlegen(QStringLiteral("Elektro Huber"));
        if (!erreichbar)
            dashboard.vorgeben(QStringLiteral("code"), {500, "<html>kaputt</html>", "text/html"});

        const StandBild b = fuehreAus(sdEintrag(bild), *medium, QString(), token);
        if (!erreichbar) {
            QCOMPARE(b.fehler.value_or(QString()), QStringLiteral("Antwort des Servers: HTTP 500"));
            QCOMPARE(karte.lies(0, MiB), muster());
            return;
        }
        QVERIFY2(!b.fehler, qPrintable(b.fehler.value_or(QString())));
        const QStringList codes = dashboard.codes(token);
        QCOMPARE(codes.size(), 1);
        QCOMPARE(startDatei(karte.datei(), "torvi-code.txt"), (codes[0] + "\n").toUtf8());
        QCOMPARE(b.ergebnis->text, DANACH_CODE);
        QVERIFY(!b.protokoll.join('\n').contains(token));
    }

    void startpartitionOhneCmdline() {
        QTemporaryDir ordner(arbeit.filePath(QStringLiteral("XXXXXX")));
        Bauplan plan;
        plan.cmdline = false;
        Boximage bild;
        QVERIFY(bereiteVor(ordner.path(), plan, bild));
        Testkarte karte(ordner.path(), 64 * MiB);
        QVERIFY2(karte.bereit(), qPrintable(karte.fehler()));
        Datenordner daten;
        qputenv("TORVIFLASH_ABBILD", karte.datei().toUtf8());
        const auto medium = gewaehlt(karte);
        QVERIFY(medium);
        const StandBild b = fuehreAus(sdEintrag(bild), *medium, QStringLiteral("AB2CD3"));
        QVERIFY2(!b.fehler, qPrintable(b.fehler.value_or(QString())));
        QCOMPARE(b.ergebnis->text,
                 "Der Beitrittscode ließ sich nicht auf die Karte schreiben, die Karte selbst ist "
                 "in Ordnung. " +
                     DANACH);
        QVERIFY(b.protokoll.join('\n').contains("Beitrittscode nicht auf der Karte: Die "
                                                "Startpartition der Karte wird nicht eingehängt."));
    }
};

QTEST_GUILESS_MAIN(TestSdAuftrag)
#include "tst_sdauftrag.moc"
