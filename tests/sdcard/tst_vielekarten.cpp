#include "auftrag/auftrag.h"
#include "sdcard/sdcard.h"
#include "tests/support/dashboard/attrappe.h"
#include "tests/support/datenordner.h"
#include "tests/support/karten/kartenaufbau.h"
#include "tests/support/karten/kartenauftrag.h"
#include "tests/support/karten/kartenbild.h"
#include "tests/support/karten/kartenliste.h"
#include "tests/support/karten/schreibschranke.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr qint64 MiB = 1048576;
// How long a whole job may take: generous, none of these tests is about time.
constexpr int FRIST = 900;
constexpr int KARTEN = 3;

using Testdaten::lies;

const QString DANACH = QStringLiteral("Die SD-Karte ist fertig.");
const QString GEFAELSCHT = QStringLiteral(
    "Die Karte hat ab 24 MB nichts mehr richtig gespeichert. So verhalten sich gefälschte Karten, "
    "die mehr Speicher angeben, als sie haben. Bitte eine andere SD-Karte verwenden.");
const QString BESCHAEDIGT = QStringLiteral(
    "Die Karte hat die Daten an einer Stelle (bei 20 MB) nicht richtig gespeichert. Bitte eine "
    "andere SD-Karte verwenden. Kommt das mit jeder Karte, liegt es am Kartenleser.");
const QString CODE_FUER_EINE = QStringLiteral(
    "Ein eingetippter Beitrittscode gilt nur für eine Box. Bitte nur eine Karte wählen oder das "
    "Codefeld leeren.");

QString nichtFertig(int fehlen) {
    return (fehlen == 1 ? QStringLiteral("Eine von 3 Karten ist")
                        : QStringLiteral("%1 von 3 Karten sind").arg(fehlen)) +
           QStringLiteral(" nicht fertig. Der Grund steht bei jeder Karte; diese Karten bitte noch "
                          "einmal beschreiben oder durch andere ersetzen.");
}

QStringList zeilen(const QByteArray& aus) {
    return QString::fromUtf8(aus).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Several cards in one job: one image, decoded once, on every card, each card
// proven on its own; what fails on one card ends that card only.
class TestVieleKarten : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit{QStringLiteral("/dev/shm/tf-viele-XXXXXX")};
    DashboardAttrappe dashboard;

    // One test's world: its box image in the device list, three empty cards
    // whose images are the test images, and a fresh data folder.
    std::unique_ptr<Kartenaufbau> w;

    QString quelle() const { return arbeit.filePath(QStringLiteral("quelle")); }

    bool aufbauen(const QString& art = QStringLiteral("sd"), qint64 bildMib = 40) {
        w = std::make_unique<Kartenaufbau>(arbeit.filePath(QStringLiteral("XXXXXX")), quelle());
        Bauplan plan;
        plan.mib = bildMib;
        plan.datenAbMib = {20, 24, 28, 33};
        if (!w->aufbauen({.bild = plan,
                          .art = art,
                          .karteMib = std::max<qint64>(64, bildMib + 32),
                          .karten = KARTEN}))
            return false;
        // Something that is no card image: a card not written keeps it.
        for (const auto& k : w->karten)
            if (!k->schreibe(0, muster())) return false;
        w->nutzen();
        return true;
    }

    Testkarte& karte(int k) const { return *w->karten[size_t(k)]; }

    QStringList disks() const {
        QStringList d;
        for (const auto& k : w->karten)
            d << k->disk();
        return d;
    }

    static QByteArray muster() { return QByteArray(MiB, char(0x5a)); }

    Umgebung umgebung(const QString& stoerung = {}) const { return w->umgebung(stoerung); }

    Auftrag auftragFuer(const QList<Medium>& medien, const QString& code = {},
                        const std::optional<QString>& token = {}) const {
        return kartenauftrag(sdEintrag(w->bild), quelle(), medien, code, token);
    }

    // The card holds the image byte for byte outside its boot partition, its
    // head with the boot signature included.
    void istBeschrieben(const Testkarte& k) const {
        const Boximage& bild = w->bild;
        QCOMPARE(k.lies(0, MiB), lies(bild.roh, 0, MiB));
        QCOMPARE(k.lies(17 * MiB, bild.groesse - 17 * MiB),
                 lies(bild.roh, 17 * MiB, bild.groesse - 17 * MiB));
    }

  private slots:
    void initTestCase() {
        if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
        QVERIFY(arbeit.isValid());
        qputenv("TORVIFLASH_SYSTEM", TORVI_STANDINS);
        QVERIFY(dashboard.alsWerkzeugApi());
    }

    void cleanup() {
        w.reset();
        qunsetenv("TORVIFLASH_STOERUNG");
    }

    // Through the real executable: every card proven, each judged on its own,
    // one line per card at the end in the order given.
    void dreiKartenInEinemAuftrag_data() {
        QTest::addColumn<QString>("art");
        QTest::addColumn<QStringList>("mehr");
        QTest::newRow("nur das Image") << "sd" << QStringList{};
        QTest::newRow("dasselbe WLAN auf jeder Karte")
            << "sd_wlan" << QStringList{"--wlan", "Werkstatt"};
    }

    void dreiKartenInEinemAuftrag() {
        QFETCH(QString, art);
        QFETCH(QStringList, mehr);
        QVERIFY(aufbauen(art));
        // Not in the order the devices were made: the output follows the arguments.
        const QStringList reihe{disks()[2], disks()[0], disks()[1]};
        QStringList argumente{"--virtuell", "--auftrag", "box"};
        for (const QString& d : reihe)
            argumente << "--ziel" << d;
        const Programmlauf lauf = starteProgramm(argumente + mehr, umgebung(), FRIST);
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        QVERIFY(lauf.fehler.isEmpty());

        QStringList erwartet;
        for (const QString& d : reihe)
            erwartet << QStringLiteral("ERGEBNIS %1: SD-Karte fertig · %2").arg(d, DANACH);
        QCOMPARE(zeilen(lauf.aus).mid(zeilen(lauf.aus).size() - KARTEN), erwartet);
        const QString protokoll = w->daten.protokoll();
        for (int k = 0; k < KARTEN; ++k) {
            istBeschrieben(karte(k));
            QVERIFY2(!karte(k).angeschlossen(), "Die Karte wurde nicht ausgeworfen.");
            QVERIFY(protokoll.contains(karte(k).disk() +
                                       ": Karte geschrieben und zurückgelesen: Prüfsumme stimmt"));
            QVERIFY(lauf.aus.contains((karte(k).disk() + ": Karte wird geprüft").toUtf8()));
            if (!mehr.isEmpty())
                QCOMPARE(fatDatei(karte(k).datei(), "network-config"),
                         Kern::wlanConfig("Werkstatt", "geheim123").toUtf8());
        }
    }

    // A fault on one card fails that card with its own verdict and takes its
    // head back; the two others are proven.
    void eineKarteFaellt_data() {
        QTest::addColumn<QString>("stoerung");
        QTest::addColumn<QString>("urteil");
        QTest::newRow("gefälschte Karte") << "ende:24" << GEFAELSCHT;
        QTest::newRow("beschädigte Stelle") << "fest:20" << BESCHAEDIGT;
    }

    void eineKarteFaellt() {
        QFETCH(QString, stoerung);
        QFETCH(QString, urteil);
        QVERIFY(aufbauen());
        const QString schlecht = karte(1).disk();
        QStringList argumente{"--virtuell", "--auftrag", "box"};
        for (const QString& d : disks())
            argumente << "--ziel" << d;
        const Programmlauf lauf =
            starteProgramm(argumente, umgebung(stoerung + ":" + schlecht), FRIST);
        QCOMPARE(lauf.code, 1);
        QCOMPARE(zeilen(lauf.aus).mid(zeilen(lauf.aus).size() - KARTEN),
                 (QStringList{
                     QStringLiteral("ERGEBNIS %1: SD-Karte fertig · %2").arg(disks()[0], DANACH),
                     QStringLiteral("FEHLER %1: %2").arg(schlecht, urteil),
                     QStringLiteral("ERGEBNIS %1: SD-Karte fertig · %2").arg(disks()[2], DANACH)}));
        QVERIFY(w->daten.protokoll().contains(schlecht + ": Prüfung: "));
        QVERIFY(w->daten.protokoll().contains("FEHLER: " + nichtFertig(1)));
        istBeschrieben(karte(0));
        istBeschrieben(karte(2));
        QCOMPARE(karte(1).lies(0, MiB), QByteArray(MiB, '\0'));
    }

    // Mid-write, surely: a write of one card waits at 20 MiB while the test
    // pulls that card or cancels the job. The image is larger than the other
    // cards can get ahead of the waiting one, so none of them is proven yet.
    void mittenImSchreiben_data() {
        QTest::addColumn<bool>("abbruch");
        QTest::newRow("eine Karte gezogen") << false;
        QTest::newRow("Abbruch") << true;
    }

    void mittenImSchreiben() {
        QFETCH(bool, abbruch);
        QVERIFY(aufbauen(QStringLiteral("sd"), 160));
        const QList<Medium> medien = gewaehlteKarten(disks());
        QCOMPARE(medien.size(), KARTEN);
        Testkarte& gezogen = karte(1);
        Schreibschranke schranke(gezogen.geraet(), 20 * MiB);

        Stand stand;
        const Auftrag auftrag = auftragFuer(medien);
        std::thread job([&] { Kern::auftrag(stand, auftrag); });
        const bool haelt = schranke.wartet();
        if (abbruch) {
            // A card still being prepared would keep its content untouched:
            // the cancel comes once every card's writing has begun.
            for (int k = 0; k < KARTEN; ++k)
                QTRY_VERIFY_WITH_TIMEOUT(karte(k).lies(0, MiB) == QByteArray(MiB, '\0'), 60000);
            stand.setzeAbbruch(true);
            schranke.frei();
        } else {
            gezogen.abziehen();
            schranke.abgezogen();
        }
        job.join();
        QVERIFY(haelt);

        const StandBild b = stand.lesen();
        QCOMPARE(b.karten.size(), KARTEN);
        for (int k = 0; k < KARTEN; ++k) {
            const Kartenausgang& a = b.karten[k];
            QCOMPARE(a.disk, medien[k].disk);
            const bool fertig = !abbruch && k != 1;
            QCOMPARE(a.fertig.has_value(), fertig);
            if (fertig) {
                istBeschrieben(karte(k));
                continue;
            }
            if (abbruch)
                QCOMPARE(a.fehler, QStringLiteral("Abgebrochen."));
            else
                QVERIFY2(a.fehler.startsWith("Schreiben auf die Karte fehlgeschlagen"),
                         qPrintable(a.fehler));
            // Never a card that looks finished: head and boot signature are gone.
            QCOMPARE(karte(k).lies(0, MiB), QByteArray(MiB, '\0'));
        }
        QCOMPARE(b.fehler.value_or(QString()),
                 abbruch ? "Abgebrochen. " + nichtFertig(KARTEN) : nichtFertig(1));
    }

    // Paired with the dashboard, each card fetches a code of its own.
    void jedeKarteHoltIhrenCode() {
        QVERIFY(aufbauen());
        dashboard.zuruecksetzen();
        const QString token = dashboard.tokenAnlegen(QStringLiteral("Elektro Huber"));
        Stand stand;
        Kern::auftrag(stand, auftragFuer(gewaehlteKarten(disks()), QString(), token));
        const StandBild b = stand.lesen();
        QVERIFY2(!b.fehler, qPrintable(b.fehler.value_or(QString())));
        const QStringList codes = dashboard.codes(token);
        QCOMPARE(codes.size(), KARTEN);
        QSet<QByteArray> aufKarten;
        for (int k = 0; k < KARTEN; ++k)
            aufKarten.insert(fatDatei(karte(k).datei(), "torvi-code.txt"));
        QSet<QByteArray> geholt;
        for (const QString& c : codes)
            geholt.insert((c + "\n").toUtf8());
        QCOMPARE(aufKarten, geholt);
    }

    // Refused before anything is fetched or written: every card keeps what it held.
    void befehlszeileWeistZurueck_data() {
        QTest::addColumn<QStringList>("argumente");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("zeile");
        QTest::newRow("Karte doppelt")
            << QStringList{"--ziel", "@0", "--ziel", "@1", "--ziel", "@0"} << 2
            << "Ziel @0 ist mehrmals angegeben. Jede Karte bitte nur einmal mit --ziel nennen.";
        QTest::newRow("eine fremde Karte") << QStringList{"--ziel", "@0", "--ziel", "vda"} << 2
                                           << "Ziel vda ist kein erlaubter Datenträger";
        QTest::newRow("eingetippter Code")
            << QStringList{"--ziel", "@0", "--ziel", "@1", "--code", "AB2CD3"} << 1
            << "FEHLER: " + CODE_FUER_EINE;
    }

    void befehlszeileWeistZurueck() {
        QFETCH(QStringList, argumente);
        QFETCH(QString, zeile);
        QVERIFY(aufbauen());
        for (int k = 0; k < KARTEN; ++k) {
            argumente.replaceInStrings(QStringLiteral("@%1").arg(k), karte(k).disk());
            zeile.replace(QStringLiteral("@%1").arg(k), karte(k).disk());
        }
        const Programmlauf lauf = starteProgramm(
            QStringList{"--virtuell", "--auftrag", "box"} + argumente, umgebung(), FRIST);
        QTEST(lauf.code, "code");
        QCOMPARE(letzteZeile(lauf.aus), zeile);
        for (int k = 0; k < KARTEN; ++k)
            QCOMPARE(karte(k).lies(0, MiB), muster());
        QVERIFY(QDir(w->daten.datei("cache")).isEmpty());
    }

    // The dispatcher refuses a typed code with several cards before it
    // touches any of them, as the app hands the job over.
    void getippterCodeMitZweiKarten() {
        QVERIFY(aufbauen());
        Stand stand;
        Kern::auftrag(stand,
                      auftragFuer(gewaehlteKarten(disks().mid(0, 2)), QStringLiteral("AB2CD3")));
        const StandBild b = stand.lesen();
        QCOMPARE(b.fehler.value_or(QString()), CODE_FUER_EINE);
        QVERIFY(b.karten.isEmpty());
        for (int k = 0; k < KARTEN; ++k)
            QCOMPARE(karte(k).lies(0, MiB), muster());
        QVERIFY(QDir(w->daten.datei("cache")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestVieleKarten)
#include "tst_vielekarten.moc"
