#include "download/download.h"
#include "platform/plattform.h"
#include "tests/support/datenordner.h"
#include "tests/support/httpserver/pruefserver.h"
#include "tests/support/testdaten.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <functional>
#include <limits>
#include <thread>

#ifdef TORVI_SHIM_FLUSHFEHLER
#include "tests/support/shims/vorladen.h"
#endif

#include <csignal>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

using Testdaten::fehlerVon;
using Testdaten::kurz;
using Testdaten::lies;
using Testdaten::sha;
using Testdaten::zufall;
using Art = Pruefserver::Art;

namespace {

#ifdef __linux__
// A small tmpfs as the data folder, unmounted on every path.
class KleinePlatte {
  public:
    explicit KleinePlatte(const QByteArray& groesse) {
        gemountet = ::mount("tmpfs", QFile::encodeName(punkt.path()).constData(), "tmpfs", 0,
                            ("size=" + groesse).constData()) == 0;
        if (gemountet) qputenv("TORVIFLASH_ORDNER", QFile::encodeName(punkt.path()));
    }
    ~KleinePlatte() {
        if (gemountet) ::umount2(QFile::encodeName(punkt.path()).constData(), MNT_DETACH);
    }
    bool vergroessern(const QByteArray& groesse) {
        return ::mount("tmpfs", QFile::encodeName(punkt.path()).constData(), "tmpfs", MS_REMOUNT,
                       ("size=" + groesse).constData()) == 0;
    }
    bool gemountet = false;
    QTemporaryDir punkt;
};
#endif

// Waits until `bedingung` holds, at most a minute; false when it never did.
bool warteBis(const std::function<bool()>& bedingung) {
    QElapsedTimer uhr;
    uhr.start();
    while (!bedingung()) {
        if (uhr.elapsed() > 60000) return false;
        QTest::qWait(20);
    }
    return true;
}

int anfragenNach(const Pruefserver& server, const QString& pfad) {
    int n = 0;
    for (const auto& a : server.anfragen())
        n += a.pfad == pfad;
    return n;
}

} // namespace

// Downloads that meet a killed process or a full disk.
class TestAusfall : public QObject {
    Q_OBJECT

    Datenordner ordner;
    Pruefserver server;

    QStringList argumenteFuer(const QString& pfad, const QByteArray& bild) const {
        return {server.basis(), pfad, sha(bild), QString::number(bild.size())};
    }

  private slots:
    void initTestCase() { qputenv("TORVIFLASH_TEILE_AB", "1048576"); }

    // A single stream killed half-way goes on from its partial file in the next run.
    void sigkillSetztFort() {
        const QByteArray bild = zufall(600000, 21);
        server.datei("bild.img.xz", bild);
        // The first answer stops after half the file, so the kill surely meets a partial file.
        server.stoerung("bild.img.xz", Pruefserver::fehler(Art::Haengen, 1));
        const QString teil = QDir(Kern::ordner("cache")).filePath(sha(bild) + ".xz.teil");

        QProcess erster;
        erster.start(QStringLiteral(TORVI_DATEIHOLER), argumenteFuer("bild.img.xz", bild));
        QVERIFY(erster.waitForStarted());
        QVERIFY(warteBis([&] { return QFileInfo(teil).size() >= bild.size() / 2; }));
        ::kill(pid_t(erster.processId()), SIGKILL);
        QVERIFY(erster.waitForFinished());
        QCOMPARE(erster.exitStatus(), QProcess::CrashExit);
        const qint64 vorhanden = QFileInfo(teil).size();
        QCOMPARE(vorhanden, bild.size() / 2);

        QProcess zweiter;
        zweiter.start(QStringLiteral(TORVI_DATEIHOLER), argumenteFuer("bild.img.xz", bild));
        QVERIFY(zweiter.waitForFinished(120000));
        QCOMPARE(zweiter.exitCode(), 0);
        const QString pfad = QString::fromUtf8(zweiter.readAllStandardOutput()).trimmed();
        QCOMPARE(lies(pfad), bild);
        QCOMPARE(server.anfragen().last().bereich, "bytes=" + QByteArray::number(vorhanden) + "-");
    }

    // A ranged download killed half-way leaves a file with holes. A later run
    // that streams the file in one piece (another threshold) never takes that
    // for the whole file.
    void geteiltAbgebrochenNieFuerGanzGehalten() {
        const QByteArray bild = zufall(2 * 1048576 + 5, 23);
        const qint64 stueck = (bild.size() + 7) / 8;
        server.datei("geteilt.img.xz", bild);
        // One piece stops half-way: the file cannot be complete when the kill comes.
        server.stoerung("geteilt.img.xz", Pruefserver::fehler(Art::Haengen, 1, 3 * stueck));

        QProcess erster;
        erster.start(QStringLiteral(TORVI_DATEIHOLER), argumenteFuer("geteilt.img.xz", bild));
        QVERIFY(erster.waitForStarted());
        QVERIFY(warteBis([&] { return anfragenNach(server, "geteilt.img.xz") >= 8; }));
        ::kill(pid_t(erster.processId()), SIGKILL);
        QVERIFY(erster.waitForFinished());

        QProcess zweiter;
        QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
        umgebung.insert(QStringLiteral("TORVIFLASH_TEILE_AB"), QStringLiteral("1073741824"));
        zweiter.setProcessEnvironment(umgebung);
        zweiter.start(QStringLiteral(TORVI_DATEIHOLER), argumenteFuer("geteilt.img.xz", bild));
        QVERIFY(zweiter.waitForFinished(120000));
        const QString ausgabe = QString::fromUtf8(zweiter.readAllStandardOutput()).trimmed();
        QVERIFY2(zweiter.exitCode() == 0, qPrintable(ausgabe));
        QCOMPARE(lies(ausgabe), bild);
        QCOMPARE(server.anfragen().last().bereich, QByteArray());
        // What the killed run left is a partial download that the cleanup knows.
        for (const QString& name : QDir(Kern::ordner("cache")).entryList(QDir::Files))
            if (name.startsWith(sha(bild)) && name != QFileInfo(ausgabe).fileName())
                QVERIFY2(name.endsWith(".teil"), qPrintable(name));
    }

    // A disk that takes the bytes but will not make them durable: a name in
    // the cache must never promise bytes that a power cut could take away.
    // The checked file does not take the entry's name and goes (its bytes on
    // the disk are unknown), the download is not tried again, and the next
    // run fetches it anew. A folder that will not keep the rename leaves the
    // entry, whose bytes are on the disk already.
    void flushVerweigert_data() {
        QTest::addColumn<qint64>("groesse");
        QTest::addColumn<QString>("verweigert"); // in the cache folder; empty: the folder
        QTest::addColumn<int>("anfragen");       // of the one attempt
        QTest::addColumn<bool>("eintragBleibt");
        QTest::newRow("Teildatei") << qint64(600000) << ".xz.teil" << 1 << false;
        QTest::newRow("Stücke") << qint64(2 * 1048576 + 5) << ".xz.stuecke.teil" << 8 << false;
        QTest::newRow("Cache-Ordner") << qint64(600000) << "" << 1 << true;
    }

    void flushVerweigert() {
#ifndef TORVI_SHIM_FLUSHFEHLER
        QSKIP("Die LD_PRELOAD-Attrappen gibt es nur unter Linux.");
#else
        QFETCH(qint64, groesse);
        QFETCH(QString, verweigert);
        QFETCH(int, anfragen);
        QFETCH(bool, eintragBleibt);
        const QByteArray bild = zufall(groesse, 25 + int(verweigert.size()));
        const QString pfad = QStringLiteral("sicher%1.img.xz").arg(verweigert.size());
        server.datei(pfad, bild);
        const QString cache = QFileInfo(Kern::ordner("cache")).canonicalFilePath();
        const QString eintrag = cache + "/" + sha(bild) + ".xz";
        const QString ziel = verweigert.isEmpty() ? cache : cache + "/" + sha(bild) + verweigert;

        const auto lauf = starte(QStringLiteral(TORVI_DATEIHOLER), argumenteFuer(pfad, bild),
                                 mitShim(QStringLiteral(TORVI_SHIM_FLUSHFEHLER), ziel, 0));
        QCOMPARE(QString::fromUtf8(lauf.aus),
                 "FEHLER: Laden fehlgeschlagen (Image): Die Datei ließ sich auf dem Mac nicht "
                 "dauerhaft speichern (" +
                     Plattform::fehlertext(EIO) +
                     "). Bitte den Datenträger des Macs prüfen und noch einmal starten.\n");
        QCOMPARE(lauf.code, 1);
        QCOMPARE(anfragenNach(server, pfad), anfragen);
        QStringList reste;
        for (const QString& name : QDir(cache).entryList(QDir::Files))
            if (name.startsWith(sha(bild))) reste << name;
        QCOMPARE(reste, eintragBleibt ? QStringList{QFileInfo(eintrag).fileName()} : QStringList());
        if (eintragBleibt) QCOMPARE(lies(eintrag), bild);

        const auto wieder = starte(QStringLiteral(TORVI_DATEIHOLER), argumenteFuer(pfad, bild));
        QCOMPARE(wieder.aus, (eintrag + "\n").toUtf8());
        QCOMPARE(lies(eintrag), bild);
        QCOMPARE(anfragenNach(server, pfad), eintragBleibt ? anfragen : 2 * anfragen);
#endif
    }

    void vollePlatte_data() {
        QTest::addColumn<qint64>("groesse");
        QTest::addColumn<QString>("fehler");
        QTest::newRow("einzeln") << qint64(900000)
                                 << "Laden fehlgeschlagen (Image): Zu wenig Platz auf dem Mac "
                                    "(1 MB nötig).";
        QTest::newRow("geteilt") << qint64(2 * 1048576 + 5)
                                 << "Laden fehlgeschlagen (Image): Zu wenig Platz auf dem Mac "
                                    "(2 MB nötig).";
    }

    // A full disk fails clearly and leaves nothing that could pass as verified.
    void vollePlatte() {
#ifndef __linux__
        QSKIP("Ein kleines tmpfs gibt es nur unter Linux.");
#else
        QFETCH(qint64, groesse);
        if (::geteuid() != 0) QSKIP("Ein kleines tmpfs einzuhängen braucht root.");
        const QByteArray bild = zufall(groesse, 22);
        const QString pfad = QStringLiteral("voll%1.img.xz").arg(groesse);
        server.datei(pfad, bild);
        const QByteArray vorher = qgetenv("TORVIFLASH_ORDNER");
        const auto zurueck = qScopeGuard([&] { qputenv("TORVIFLASH_ORDNER", vorher); });
        KleinePlatte platte("512k");
        if (!platte.gemountet) QSKIP("tmpfs lässt sich hier nicht einhängen.");

        const QJsonObject eintrag{
            {"datei", pfad}, {"sha256", sha(bild)}, {"groesse", double(groesse)}};
        Stand stand;
        QString fehler;
        try {
            Kern::datei(stand, eintrag, server.basis(), "Image", ".img.xz", kurz());
        } catch (const std::exception& e) {
            fehler = fehlerText(e);
        }
        QTEST(fehler, "fehler");
        const QString cacheDatei = QDir(Kern::ordner("cache")).filePath(sha(bild) + ".img.xz");
        QVERIFY(!QFile::exists(cacheDatei));
        QDirIterator alle(platte.punkt.path(), QDir::Files, QDirIterator::Subdirectories);
        while (alle.hasNext())
            QVERIFY(Kern::sha256(alle.next()) != sha(bild));

        // With room again the same call succeeds and hands out the right file.
        QVERIFY(platte.vergroessern("16m"));
        QCOMPARE(lies(Kern::datei(stand, eintrag, server.basis(), "Image", ".img.xz", kurz())),
                 bild);
#endif
    }

    // A file without a listed size from a server that never stops ends before
    // the data folder's disk keeps less than the reserve of 1 GiB free; the
    // partial file goes, and no second attempt fills the disk again.
    void ohneGroesseBleibtReserveFrei() {
#ifndef __linux__
        QSKIP("Ein kleines tmpfs gibt es nur unter Linux.");
#else
        if (::geteuid() != 0) QSKIP("Ein kleines tmpfs einzuhängen braucht root.");
        server.datei("endlos.img", zufall(65536, 24));
        server.stoerung("endlos.img", Pruefserver::fehler(Art::Endlos));
        const QByteArray vorher = qgetenv("TORVIFLASH_ORDNER");
        const auto zurueck = qScopeGuard([&] { qputenv("TORVIFLASH_ORDNER", vorher); });
        // The reserve and 16 MiB more; a tmpfs takes memory only for what is written.
        KleinePlatte platte("1040m");
        if (!platte.gemountet) QSKIP("tmpfs lässt sich hier nicht einhängen.");
        const qint64 reserve = Kern::Ladegrenzen{}.reserve;

        std::atomic<bool> fertig = false;
        std::atomic<qint64> wenigsterPlatz = std::numeric_limits<qint64>::max();
        std::thread waechter([&] {
            while (!fertig) {
                const qint64 frei = QStorageInfo(platte.punkt.path()).bytesAvailable();
                if (frei < wenigsterPlatz) wenigsterPlatz = frei;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        Stand stand;
        const QJsonObject eintrag{{"datei", "endlos.img"}, {"sha256", sha("irgendwas")}};
        const QString fehler = fehlerVon(
            [&] { Kern::datei(stand, eintrag, server.basis(), "Image", ".img", kurz()); });
        fertig = true;
        waechter.join();
        QCOMPARE(fehler, QStringLiteral("Laden fehlgeschlagen (Image): Zu wenig Platz auf dem Mac: "
                                        "Beim Laden müssen mindestens 1,0 GB frei bleiben. Bitte "
                                        "Speicher freigeben und noch einmal starten."));
        QCOMPARE(anfragenNach(server, "endlos.img"), 1);
        QCOMPARE(QDir(Kern::ordner("cache")).entryList(QDir::Files), QStringList());
        QVERIFY2(wenigsterPlatz >= reserve, qPrintable(QString::number(wenigsterPlatz)));
#endif
    }
};

QTEST_GUILESS_MAIN(TestAusfall)
#include "tst_ausfall.moc"
