#include "auftrag/auftrag.h"
#include "sdcard/sdcard.h"
#include "tests/support/datenordner.h"
#include "tests/support/httpserver/pruefserver.h"
#include "tests/support/karten/kartenaufbau.h"
#include "tests/support/karten/kartenbild.h"
#include "tests/support/karten/kartenliste.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

constexpr qint64 MiB = 1048576;

using Testdaten::lies;

const QString DISKUTIL = QStringLiteral(TORVI_STANDINS "/diskutil");
// How long a whole job may take: generous, none of these tests is about time.
constexpr int FRIST = 900;

// Mounts the card's boot partition as the system would and returns where.
std::optional<QString> haengeEin(const QString& disk) {
    starte(DISKUTIL, {QStringLiteral("mountDisk"), QStringLiteral("/dev/") + disk});
    const auto info = Kern::plist(
        DISKUTIL, {QStringLiteral("info"), QStringLiteral("-plist"), disk + QStringLiteral("s1")});
    if (!info) return std::nullopt;
    const QString ort = info->value(QStringLiteral("MountPoint")).toString();
    if (ort.isEmpty()) return std::nullopt;
    return ort;
}

// The FAT boot partition of a card image, checked read-only by fsck.fat.
Programmlauf pruefeFat(const QString& abbild, const QString& ordner) {
    const QString teil = QDir(ordner).filePath(QStringLiteral("boot.fat"));
    Testdaten::schreibe(teil, lies(abbild, MiB, 16 * MiB));
    return starte(QStringLiteral("fsck.fat"), {QStringLiteral("-n"), teil});
}

// The program running beside the test, as a second window or terminal would.
class Hintergrund {
  public:
    Hintergrund(const QStringList& argumente, const Umgebung& zusatz) {
        lauf.setProcessEnvironment(umgebungMit(zusatz));
        lauf.start(QStringLiteral(TORVI_PROGRAMM), argumente);
    }
    ~Hintergrund() {
        lauf.kill();
        lauf.waitForFinished();
    }

    // Reads its output until `text` appears; false when it ended or took too long first.
    bool warteAuf(const QByteArray& text) {
        QDeadlineTimer frist(FRIST * 1000);
        while (!aus.contains(text) && !frist.hasExpired()) {
            if (lauf.state() == QProcess::NotRunning) {
                aus += lauf.readAllStandardOutput();
                break;
            }
            lauf.waitForReadyRead(50);
            aus += lauf.readAllStandardOutput();
        }
        return aus.contains(text);
    }

    // Its exit code once it ended; -1 when a signal ended it or it did not end.
    int ende() {
        if (!lauf.waitForFinished(FRIST * 1000)) return -1;
        aus += lauf.readAllStandardOutput();
        return lauf.exitStatus() == QProcess::NormalExit ? lauf.exitCode() : -1;
    }

    qint64 pid() const { return lauf.processId(); }
    QByteArray aus;

  private:
    QProcess lauf;
};

const QString DANACH = QStringLiteral("Die SD-Karte ist fertig.");
const QString DANACH_CODE = QStringLiteral(
    "Die SD-Karte ist fertig, der Beitrittscode ist drauf: Die Box hängt nach der Installation "
    "gleich an ihrer Anlage.");
const QString NICHT_AUSHAENGBAR = QStringLiteral(
    "FEHLER: Die Karte lässt sich nicht aushängen. Ist ein Fenster oder Programm auf der Karte "
    "offen? ");

} // namespace

// A card is only ever written when nothing else holds it, and the files put
// on it afterwards leave its file system sound.
class TestKartenschutz : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit{QStringLiteral("/dev/shm/tf-schutz-XXXXXX")};

    std::unique_ptr<Kartenaufbau> a;

    bool aufbauen(const Bauplan& plan = {}, const QString& art = QStringLiteral("sd")) {
        a = std::make_unique<Kartenaufbau>(arbeit.filePath(QStringLiteral("XXXXXX")),
                                           arbeit.filePath(QStringLiteral("quelle")));
        return a->aufbauen({.bild = plan, .art = art});
    }

    Umgebung umgebung() const { return a->umgebung(); }

    Programmlauf auftrag(const QStringList& zusatz = {}) const {
        return starteProgramm(
            QStringList{"--virtuell", "--auftrag", "box", "--ziel", a->karte().disk()} + zusatz,
            umgebung(), FRIST);
    }

  private slots:
    void initTestCase() {
        if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
        for (const char* name : {"fsck.fat", "sh", "sync"})
            if (werkzeugPfad(QString::fromLatin1(name)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 fehlt").arg(QString::fromLatin1(name))));
        QVERIFY(arbeit.isValid());
    }

    void cleanup() { a.reset(); }

    // A program appends to a file on the mounted card. The card is written
    // only once the file system has let go of it; one that cannot be freed is
    // refused and stays as it was. Either way nothing written late by the old
    // file system lands on the new image.
    void besetzteKarteWirdNieUeberschrieben_data() {
        QTest::addColumn<bool>("haelt");
        QTest::newRow("Programm gibt nach dem Aushängen auf") << false;
        QTest::newRow("Programm hält die Datei weiter offen") << true;
    }

    void besetzteKarteWirdNieUeberschrieben() {
        QFETCH(bool, haelt);
        QVERIFY(aufbauen());
        Testkarte& karte = a->karte();
        QVERIFY2(karte.ueberschreibe(a->bild.roh), qPrintable(karte.fehler()));
        const auto ort = haengeEin(karte.disk());
        QVERIFY(ort);
        const QString datei = QDir(*ort).filePath(QStringLiteral("busy.txt"));
        // 4 KiB every 50 ms; the stubborn one ignores failed writes and keeps its file.
        const QString schleife =
            haelt ? QStringLiteral("exec 3>>\"$1\"; while :; do head -c 4096 /dev/zero >&3 "
                                   "2>/dev/null; sleep 0.05; done")
                  : QStringLiteral("set -e; exec 3>>\"$1\"; while :; do head -c 4096 /dev/zero "
                                   ">&3; sleep 0.05; done");
        QProcess schreiber;
        schreiber.start(QStringLiteral("sh"),
                        {QStringLiteral("-c"), schleife, QStringLiteral("sh"), datei});
        QVERIFY(schreiber.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(datei).size() >= 8192, FRIST * 1000);

        Programmlauf lauf = auftrag();
        if (haelt) {
            QCOMPARE(lauf.code, 1);
            QVERIFY2(letzteZeile(lauf.aus).startsWith(NICHT_AUSHAENGBAR), lauf.aus.constData());
            QVERIFY(!lauf.aus.contains("Karte wird beschrieben"));
            QCOMPARE(karte.lies(0, MiB), lies(a->bild.roh, 0, MiB));
            schreiber.kill();
            schreiber.waitForFinished();
            lauf = auftrag();
        }
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        QCOMPARE(letzteZeile(lauf.aus), QStringLiteral("ERGEBNIS: SD-Karte fertig · ") + DANACH);

        schreiber.kill();
        schreiber.waitForFinished();
        QVERIFY(starte(QStringLiteral("sync"), {}).ok());
        QCOMPARE(Testdaten::sha(karte.lies(0, a->bild.groesse)), a->bild.sha256);
        QCOMPARE(kartenReste(karte.disk()), QStringList());
    }

    // A second job on a card that a job holds ends at once and touches nothing;
    // the first finishes as if alone.
    void zweiterAuftragAufDerselbenKarte() {
        QVERIFY(aufbauen({}, QStringLiteral("sd_wlan")));
        Hintergrund erster(QStringList{"--virtuell", "--auftrag", "box", "--ziel",
                                       a->karte().disk(), "--wlan", "W1"},
                           umgebung());
        QVERIFY2(erster.warteAuf("Gerät: "), erster.aus.constData());

        const Programmlauf zweiter = auftrag({"--wlan", "W2"});
        QCOMPARE(zweiter.code, 1);
        // Where nothing can keep the computer awake, the job's log says so in one more line.
        QCOMPARE(zweiter.aus.trimmed().split('\n').size() -
                     zweiter.aus.count("Der Ruhezustand lässt sich hier nicht verhindern"),
                 2);
        QCOMPARE(
            letzteZeile(zweiter.aus),
            QStringLiteral("FEHLER: Auf diese Karte schreibt gerade ein anderer Auftrag. Bitte "
                           "warten, bis er fertig ist, oder eine andere Karte wählen."));

        QCOMPARE(erster.ende(), 0);
        QVERIFY2(erster.aus.contains("WLAN „W1“ auf die Karte geschrieben"),
                 erster.aus.constData());
        QCOMPARE(letzteZeile(erster.aus), QStringLiteral("ERGEBNIS: SD-Karte fertig · ") + DANACH);
        const QString karte = a->karte().datei();
        QCOMPARE(fatDatei(karte, "network-config"),
                 Kern::wlanConfig(QStringLiteral("W1"), QStringLiteral("geheim123")).toUtf8());
        const Programmlauf fsck = pruefeFat(karte, a->ordner.path());
        QVERIFY2(fsck.ok(), (fsck.aus + fsck.fehler).constData());
    }

    // Interrupted on the command line while the boot files are written: the job
    // cancels as the app's cancel does and leaves nothing mounted behind. The
    // boot partition lacks cmdline.txt, so the job waits for it (20 looks, a
    // second apart) and the signal comes during that wait, not after the job.
    void signalBrichtAb_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    void signalBrichtAb() {
        QFETCH(int, signal);
        Bauplan plan;
        plan.cmdline = false;
        QVERIFY(aufbauen(plan, QStringLiteral("sd_wlan")));
        Hintergrund lauf(QStringList{"--virtuell", "--auftrag", "box", "--ziel", a->karte().disk(),
                                     "--wlan", "Netz", "--code", "AB2CD3"},
                         umgebung());
        QVERIFY2(lauf.warteAuf("WLAN wird auf die Karte geschrieben"), lauf.aus.constData());
        QCOMPARE(::kill(pid_t(lauf.pid()), signal), 0);

        QCOMPARE(lauf.ende(), 1);
        QCOMPARE(letzteZeile(lauf.aus), QStringLiteral("FEHLER: Abgebrochen."));
        QVERIFY(!lauf.aus.contains("SD-Karte fertig"));
        QVERIFY(a->karte().angeschlossen());
        QCOMPARE(kartenReste(a->karte().disk()), QStringList());
    }

    // Two jobs (two cards) want the same image, not yet in the shared cache,
    // from a slow server: the second waits for the first download and uses
    // it; both finish, and the cache holds the one file under its checksum.
    void zweiAuftraegeLadenDasselbeImage() {
        Bauplan plan;
        plan.datenAbMib = {20, 30};
        QVERIFY(aufbauen(plan));
        TESTKARTE(zweite, {.bytes = 64 * MiB});
        Pruefserver server;
        server.datei(
            QStringLiteral("manifest.json"),
            QJsonDocument(QJsonObject{{"format", 1}, {"geraete", QJsonArray{sdEintrag(a->bild)}}})
                .toJson());
        const QString name = QFileInfo(a->bild.gepackt).fileName();
        server.datei(name, lies(a->bild.gepackt));
        server.bremse(a->bild.groesseGepackt / 3); // about three seconds

        const Umgebung eins = umgebung() + Umgebung{{"TORVIFLASH_QUELLE", server.basis()}};
        const Umgebung zwei = eins + Umgebung{{"TORVIFLASH_ABBILD", zweite.datei()}};
        Hintergrund erster({"--virtuell", "--auftrag", "box", "--ziel", a->karte().disk()}, eins);
        QVERIFY2(erster.warteAuf("Image laden"), erster.aus.constData());
        Hintergrund zweiter({"--virtuell", "--auftrag", "box", "--ziel", zweite.disk()}, zwei);

        for (Hintergrund* lauf : {&erster, &zweiter}) {
            QCOMPARE(lauf->ende(), 0);
            QVERIFY2(!lauf->aus.contains("FEHLER"), lauf->aus.constData());
            QCOMPARE(letzteZeile(lauf->aus),
                     QStringLiteral("ERGEBNIS: SD-Karte fertig · ") + DANACH);
        }
        QCOMPARE(Testdaten::sha(a->karte().lies(0, a->bild.groesse)), a->bild.sha256);
        QCOMPARE(Testdaten::sha(zweite.lies(0, a->bild.groesse)), a->bild.sha256);
        const QDir cache(a->daten.datei(QStringLiteral("cache")));
        const QString datei = a->bild.shaGepackt + QStringLiteral(".img.xz");
        QCOMPARE(cache.entryList(QDir::Files), QStringList{datei});
        QCOMPARE(Testdaten::sha(lies(cache.filePath(datei))), a->bild.shaGepackt);
    }

    // The image already ships both boot files (larger than the new ones):
    // they are replaced, exactly, and the FAT stays sound.
    void vorhandeneStartdateienWerdenErsetzt() {
        Bauplan plan;
        const QByteArray alt = Testdaten::zufall(5001).toBase64().left(5001);
        plan.startDateien = {{QStringLiteral("network-config"), alt},
                             {QStringLiteral("torvi-code.txt"), alt}};
        QVERIFY(aufbauen(plan, QStringLiteral("sd_wlan")));
        QCOMPARE(fatDatei(a->bild.roh, "network-config"), alt);

        const Programmlauf lauf = auftrag({"--code", "AB2CD3", "--wlan", "Netz"});
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        QCOMPARE(letzteZeile(lauf.aus),
                 QStringLiteral("ERGEBNIS: SD-Karte fertig · ") + DANACH_CODE);
        const QString karte = a->karte().datei();
        QCOMPARE(fatDatei(karte, "network-config"),
                 Kern::wlanConfig(QStringLiteral("Netz"), QStringLiteral("geheim123")).toUtf8());
        QCOMPARE(fatDatei(karte, "torvi-code.txt"), QByteArray("AB2CD3\n"));
        const Programmlauf fsck = pruefeFat(karte, a->ordner.path());
        QVERIFY2(fsck.ok(), (fsck.aus + fsck.fehler).constData());
    }
};

QTEST_GUILESS_MAIN(TestKartenschutz)
#include "tst_kartenschutz.moc"
