#include "download/download.h"
#include "tests/support/datenordner.h"
#include "tests/support/httpserver/pruefserver.h"
#include "tests/support/testdaten.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/mount.h>
#include <unistd.h>

using Testdaten::fehlerVon;
using Testdaten::kurz;
using Testdaten::lies;
using Testdaten::sha;
using Testdaten::zufall;

namespace {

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

} // namespace

// Downloads that meet a killed process or a full disk.
class TestAusfall : public QObject {
    Q_OBJECT

    Datenordner ordner;
    Pruefserver server;

  private slots:
    void initTestCase() { qputenv("TORVIFLASH_TEILE_AB", "1048576"); }

    // A single stream killed half-way goes on from its partial file in the next run.
    void sigkillSetztFort() {
        const QByteArray bild = zufall(600000, 21);
        server.datei("bild.img.xz", bild);
        server.bremse(150000);
        const QStringList argumente{server.basis(), "bild.img.xz", sha(bild),
                                    QString::number(bild.size())};
        const QString teil = QDir(Kern::ordner("cache")).filePath(sha(bild) + ".xz.teil");

        QProcess erster;
        erster.start(QStringLiteral(TORVI_DATEIHOLER), argumente);
        QVERIFY(erster.waitForStarted());
        QElapsedTimer uhr;
        uhr.start();
        while (QFileInfo(teil).size() < 200000 && uhr.elapsed() < 20000)
            QTest::qWait(20);
        ::kill(pid_t(erster.processId()), SIGKILL);
        QVERIFY(erster.waitForFinished());
        QCOMPARE(erster.exitStatus(), QProcess::CrashExit);
        const qint64 vorhanden = QFileInfo(teil).size();
        QVERIFY2(vorhanden >= 200000 && vorhanden < bild.size(),
                 qPrintable(QString::number(vorhanden)));

        server.bremse(0);
        QProcess zweiter;
        zweiter.start(QStringLiteral(TORVI_DATEIHOLER), argumente);
        QVERIFY(zweiter.waitForFinished(30000));
        QCOMPARE(zweiter.exitCode(), 0);
        const QString pfad = QString::fromUtf8(zweiter.readAllStandardOutput()).trimmed();
        QCOMPARE(lies(pfad), bild);
        QCOMPARE(server.anfragen().last().bereich, "bytes=" + QByteArray::number(vorhanden) + "-");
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
    }
};

QTEST_GUILESS_MAIN(TestAusfall)
#include "tst_ausfall.moc"
