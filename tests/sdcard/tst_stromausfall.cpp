#include "auftrag/auftrag.h"
#include "sdcard/sdcard.h"
#include "tests/support/datenordner.h"
#include "tests/support/karten/boximage.h"
#include "tests/support/karten/kartenauftrag.h"
#include "tests/support/karten/kartenbild.h"
#include "tests/support/karten/kartenliste.h"
#include "tests/support/karten/schreibschranke.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/strom/absturz.h"
#include "tests/support/strom/kartenrichter.h"
#include "tests/support/strom/stromspeicher.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr qint64 MiB = 1048576;
constexpr qint64 KARTE = 32 * MiB;
// The seed of the random subsets of lost writes: every run draws the same.
constexpr quint32 SAAT = 33;
// Generous: a job on a loaded machine; none of these tests is about time.
constexpr int FRIST_MS = 900000;

const QString CODE = QStringLiteral("AB2CD3");
const WlanDaten WLAN{QStringLiteral("Stromprobe"), QStringLiteral("geheim123")};

using Testdaten::lies;

// Holds the job in the boot-files step: the diskutil stand-in, wrapped so
// that the mount after which the card shows this job's WLAN file waits until
// the test lets it go. It notes that it waits in `erreicht`, and goes on once
// `weiter` exists.
class Starthalt {
  public:
    explicit Starthalt(const QByteArray& wlanDatei) {
        const QDir standins(QStringLiteral(TORVI_STANDINS));
        const QDir hier(ordner.path());
        for (const QString& name : standins.entryList(QDir::Files | QDir::Executable))
            if (name != QStringLiteral("diskutil"))
                QFile::link(standins.filePath(name), hier.filePath(name));
        Testdaten::schreibe(hier.filePath(QStringLiteral("network-config")), wlanDatei);
        const QString skript =
            QStringLiteral("#!/bin/sh\n"
                           "'%1' \"$@\"; rc=$?\n"
                           "if [ \"$1\" = mountDisk ] && [ ! -e '%2/erreicht' ]; then\n"
                           "  for d in /run/torviflash/*; do\n"
                           "    if cmp -s \"$d/network-config\" '%2/network-config'; then\n"
                           "      : > '%2/erreicht'\n"
                           "      while [ ! -e '%2/weiter' ]; do sleep 0.05; done\n"
                           "    fi\n"
                           "  done\n"
                           "fi\n"
                           "exit $rc\n")
                .arg(standins.filePath(QStringLiteral("diskutil")), ordner.path());
        Testdaten::schreibe(hier.filePath(QStringLiteral("diskutil")), skript.toUtf8(), 0755);
    }
    QString pfad() const { return ordner.path(); }
    bool erreicht() const { return QFile::exists(ordner.filePath(QStringLiteral("erreicht"))); }
    void weiter() const { Testdaten::schreibe(ordner.filePath(QStringLiteral("weiter")), {}); }

  private:
    QTemporaryDir ordner{QStringLiteral("/dev/shm/tf-starthalt-XXXXXX")};
};

// One card in a reader whose image lies on a recording store, holding a used
// card: what the job does to it from then on is recorded.
struct Stromkarte {
    Stromspeicher speicher;
    std::unique_ptr<Testkarte> karte;
    qint64 marke = 0;

    QString einlegen(const QByteArray& gebraucht) {
        if (!speicher.bereit()) return speicher.fehler();
        karte =
            std::make_unique<Testkarte>(Kartenwunsch{.bytes = KARTE, .ordner = speicher.punkt()});
        if (!karte->bereit()) return karte->fehler();
        // Out and in again: the reader forgets what it read of the empty card.
        if (!karte->schreibe(0, gebraucht) || !karte->neuEinstecken())
            return QStringLiteral("Gebrauchte Karte nicht einlegbar");
        marke = speicher.marke(name());
        return {};
    }
    // The card's image file inside the store.
    QString name() const { return QFileInfo(karte->datei()).fileName(); }
    QString abbild() const { return speicher.quelle(name()); }
    QList<Strommeldung> meldungen() const { return speicher.lesen(name(), marke); }
};

} // namespace

// A power cut at any moment of an SD job: the card's writes and flushes are
// recorded where the card gets them and replayed onto the used card it was,
// cut after every write and with the writes after a flush partly lost. Every
// state must be unbootable (first MiB zero, no partition table) or the new
// image exactly, its boot files absent or whole.
class TestStromausfall : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit{QStringLiteral("/dev/shm/tf-strom-XXXXXX")};
    Boximage neu;
    QByteArray neuRoh;
    // A card that held another box: another image, its boot files with
    // another code and other WLAN settings.
    QByteArray gebraucht;

    // A box that takes WLAN settings on its card.
    QJsonObject eintrag() const { return sdEintrag(neu, QStringLiteral("sd_wlan")); }

    QString quelle() const { return arbeit.filePath(QStringLiteral("quelle")); }

    struct Befund {
        int schreiben = 0;
        int flushes = 0;
        int geschnitten = 0;
        int falschGeschnitten = 0;
        int verloren = 0;
        int falschVerloren = 0;
        QStringList beispiele; // the first wrong states, how they came about and why
    };

    // Every crash state of the recording on the used card, in both models.
    Befund urteile(Kartenrichter& richter, const QList<Strommeldung>& meldungen) const {
        Befund b;
        for (const Strommeldung& m : meldungen)
            (m.flush ? b.flushes : b.schreiben) += 1;
        int falsch = 0;
        const auto pruefe = [&](const QByteArray& zustand, const QString& wie) {
            if (const auto warum = richter.falsch(zustand)) {
                ++falsch;
                if (b.beispiele.size() < 6) b.beispiele << wie + QStringLiteral(": ") + *warum;
            }
        };
        b.geschnitten = schnitte(gebraucht, meldungen, pruefe);
        b.falschGeschnitten = std::exchange(falsch, 0);
        b.verloren = verluste(gebraucht, meldungen, SAAT, pruefe);
        b.falschVerloren = falsch;
        return b;
    }

  private slots:
    void initTestCase() {
        if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
        if (const auto grund = stromspeicherFehlt()) QSKIP(qPrintable(*grund));
        QVERIFY(arbeit.isValid());
        Bauplan plan;
        plan.mib = 20;
        plan.datenAbMib = {17, 18};
        QVERIFY(QDir().mkpath(arbeit.filePath(QStringLiteral("neu"))));
        neu = baueBoximage(arbeit.filePath(QStringLiteral("neu")), plan);
        QVERIFY2(neu.fehler.isEmpty(), qPrintable(neu.fehler));
        neuRoh = lies(neu.roh);

        Bauplan altPlan;
        altPlan.mib = 20;
        altPlan.datenAbMib = {19};
        altPlan.startDateien = {
            {QStringLiteral("network-config"),
             Kern::wlanConfig(QStringLiteral("Altes Netz"), QStringLiteral("altgeheim1")).toUtf8()},
            {QStringLiteral("torvi-code.txt"), QByteArray("ZZ9XY8\n")},
            {QStringLiteral("config.txt"), QByteArray("alte Box\n")}};
        QVERIFY(QDir().mkpath(arbeit.filePath(QStringLiteral("alt"))));
        const Boximage alt = baueBoximage(arbeit.filePath(QStringLiteral("alt")), altPlan);
        QVERIFY2(alt.fehler.isEmpty(), qPrintable(alt.fehler));
        gebraucht = lies(alt.roh) + QByteArray(KARTE - alt.groesse, char(0x6b));
        QVERIFY(startbar(gebraucht));

        QVERIFY(legeImageAb(quelle(), neu));
        QVERIFY(schreibeGeraeteliste(quelle(), QJsonArray{eintrag()}));
        qputenv("TORVIFLASH_QUELLE", QFile::encodeName(quelle()));
    }

    void cleanup() {
        qunsetenv("TORVIFLASH_STOERUNG");
        qunsetenv("TORVIFLASH_SYSTEM");
        qunsetenv("TORVIFLASH_ABBILD");
    }

    void jederZustandIstFertigOderUnstartbar_data() {
        QTest::addColumn<int>("karten");
        QTest::addColumn<QString>("lauf");
        QTest::addColumn<QString>("fehler");
        QTest::newRow("eine Karte") << 1 << "fertig"
                                    << "";
        QTest::newRow("zwei Karten") << 2 << "fertig"
                                     << "";
        QTest::newRow("Abbruch beim Schreiben") << 1 << "abbruch-koerper"
                                                << "Abgebrochen.";
        QTest::newRow("Prüfung scheitert")
            << 1 << "pruefung"
            << "Die Karte hat die Daten an einer Stelle (bei 16 MB) nicht richtig gespeichert. "
               "Bitte eine andere SD-Karte verwenden. Kommt das mit jeder Karte, liegt es am "
               "Kartenleser.";
        QTest::newRow("Abbruch bei den Startdateien") << 1 << "abbruch-start"
                                                      << "Abgebrochen.";
    }

    void jederZustandIstFertigOderUnstartbar() {
        QFETCH(int, karten);
        QFETCH(QString, lauf);
        QFETCH(QString, fehler);
        // A code goes onto one card only.
        const QString code = karten == 1 ? CODE : QString();
        const QByteArray wlanDatei = Kern::wlanConfig(WLAN.name, WLAN.passwort).toUtf8();

        const Datenordner daten;
        std::vector<std::unique_ptr<Stromkarte>> stromkarten;
        QStringList disks;
        QStringList abbilder;
        for (int k = 0; k < karten; ++k) {
            stromkarten.push_back(std::make_unique<Stromkarte>());
            const QString warum = stromkarten.back()->einlegen(gebraucht);
            QVERIFY2(warum.isEmpty(), qPrintable(warum));
            disks << stromkarten.back()->karte->disk();
            abbilder << stromkarten.back()->karte->datei();
        }
        // In test mode only the disks of these images count as cards.
        qputenv("TORVIFLASH_ABBILD", QFile::encodeName(abbilder.join(QLatin1Char(':'))));
        const Testkarte& erste = *stromkarten.front()->karte;

        std::optional<Starthalt> halt;
        if (lauf == "abbruch-start") halt.emplace(wlanDatei);
        qputenv("TORVIFLASH_SYSTEM", QFile::encodeName(halt ? halt->pfad() : TORVI_STANDINS));
        if (lauf == "pruefung") qputenv("TORVIFLASH_STOERUNG", "fest:18");
        std::optional<Schreibschranke> schranke;
        if (lauf == "abbruch-koerper") schranke.emplace(erste.geraet(), 18 * MiB);

        Auftrag auftrag = kartenauftrag(eintrag(), quelle(), gewaehlteKarten(disks), code);
        QCOMPARE(auftrag.medien.size(), karten);
        auftrag.wlan = WLAN;
        Stand stand;
        std::thread job([&] { Kern::auftrag(stand, auftrag); });
        // The cancel comes while the card is surely in the step the row names.
        bool gehalten = true;
        if (schranke) {
            gehalten = schranke->wartet(FRIST_MS / 1000.0);
            stand.setzeAbbruch(true);
            schranke->frei();
        }
        if (halt) {
            gehalten =
                QTest::qWaitFor([&] { return halt->erreicht() || stand.fertig(); }, FRIST_MS) &&
                halt->erreicht();
            stand.setzeAbbruch(true);
            halt->weiter();
        }
        job.join();
        QVERIFY2(gehalten, "Der Auftrag kam nie an die Stelle des Abbruchs.");
        QCOMPARE(stand.fehler().value_or(QString()), fehler);

        Kartenerwartung erwartung{gebraucht,
                                  neuRoh,
                                  {{QStringLiteral("network-config"), wlanDatei},
                                   {QStringLiteral("torvi-code.txt"),
                                    code.isEmpty() ? QByteArray() : code.toLatin1() + '\n'}}};
        // Every card is judged before the verdict, so that the figures of all show.
        QStringList maengel;
        for (int k = 0; k < karten; ++k) {
            const Stromkarte& s = *stromkarten[size_t(k)];
            const QList<Strommeldung> meldungen = s.meldungen();
            const QByteArray ende = endstand(gebraucht, meldungen);
            // The recording holds every write: replayed, it is the card.
            QVERIFY(ende == lies(s.abbild()));

            Kartenrichter richter(erwartung);
            QVERIFY2(richter.fehler().isEmpty(), qPrintable(richter.fehler()));
            const Befund b = urteile(richter, meldungen);
            qInfo("%s, Karte %d: %d Schreibvorgänge, %d Flushes; Schnitt nach jedem "
                  "Schreibvorgang: %d von %d Zuständen falsch; Verlust nach einem Flush: %d von %d "
                  "Zuständen falsch",
                  QTest::currentDataTag(), k + 1, b.schreiben, b.flushes, b.falschGeschnitten,
                  b.geschnitten, b.falschVerloren, b.verloren);
            const QString karte = QStringLiteral("Karte %1: ").arg(k + 1);
            for (const QString& beispiel : b.beispiele)
                maengel << karte + beispiel;

            // The card as the job left it, without a cut: finished and whole,
            // or unbootable.
            if (fehler.isEmpty()) {
                if (const auto urteil = richter.falsch(ende)) maengel << karte + *urteil;
                for (const auto& [name, inhalt] : erwartung.startdateien)
                    if (fatDatei(s.abbild(), name) != inhalt)
                        maengel << karte + name + QStringLiteral(" fehlt nach dem Auftrag");
            } else if (ende.first(MiB) != QByteArray(MiB, '\0')) {
                maengel << karte + QStringLiteral("Der Auftrag endete ohne fertige Karte, ihr "
                                                  "Kopf ist aber nicht genullt.");
            }
        }
        QVERIFY2(maengel.isEmpty(), qPrintable(maengel.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestStromausfall)
#include "tst_stromausfall.moc"
