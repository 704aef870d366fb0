#include "core/core.h"
#include "core/kindprozess.h"
#include "tests/platform/ersatzlauf.h"
#include "tests/support/deskriptorpost.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString AUTHOPEN = QStringLiteral(TORVI_STANDINS "/authopen");

// What the program gets back from one authopen run: the exit status, the
// descriptor that came over the socket (or -1) and the standard error.
struct Empfang {
    int code = -1;
    int fd = -1;
    QString fehler;
    ~Empfang() {
        if (fd >= 0) ::close(fd);
    }
};

// Runs `programm` (authopen, or a wrapper that runs it) with its standard
// output on one end of a socket pair, as the program does.
void starte(Empfang& e, const QString& programm, const QStringList& argumente) {
    int paar[2];
    QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar) == 0);
    Kindprozess::Optionen optionen;
    optionen.ausgabe = {Kindprozess::Anschluss::Fd, paar[1]};
    optionen.fehler.art = Kindprozess::Anschluss::Rohr;
    Kindprozess kind(programm, argumente, optionen);
    ::close(paar[1]);
    e.fd = Deskriptorpost::empfange(paar[0]);
    ::close(paar[0]);
    QByteArray fehler;
    char puffer[4096];
    for (ssize_t n; (n = ::read(kind.fehler(), puffer, sizeof puffer)) > 0;)
        fehler.append(puffer, n);
    e.fehler = QString::fromUtf8(fehler);
    e.code = kind.warte();
}

} // namespace

// authopen as raw device access uses it.
class TestAuthopen : public QObject {
    Q_OBJECT

  private slots:
    void reichtDenDatentraeger_data() {
        QTest::addColumn<int>("modus");
        QTest::newRow("lesen und schreiben") << int(O_RDWR);
        QTest::newRow("nur lesen") << int(O_RDONLY);
    }

    void reichtDenDatentraeger() {
        QFETCH(int, modus);
        TESTKARTE(k);

        Empfang e;
        starte(e, AUTHOPEN, {"-stdoutpipe", "-o", QString::number(modus), k.geraet()});
        QCOMPARE(e.code, 0);
        QVERIFY2(e.fd >= 0, qPrintable(e.fehler));
        QCOMPARE(::fcntl(e.fd, F_GETFL) & O_ACCMODE, modus);

        const qint64 versatz = qint64(40) << 20;
        const QByteArray probe("TORVI-PROBE");
        QByteArray gelesen(probe.size(), '\0');
        if (modus == O_RDWR) {
            QCOMPARE(::pwrite(e.fd, probe.constData(), size_t(probe.size()), versatz),
                     ssize_t(probe.size()));
            QCOMPARE(::fsync(e.fd), 0);
            QCOMPARE(::pread(e.fd, gelesen.data(), size_t(gelesen.size()), versatz),
                     ssize_t(probe.size()));
            QCOMPARE(gelesen, probe);
            // It is the card itself: the image file holds the bytes.
            QCOMPARE(k.lies(versatz, probe.size()), probe);
        } else {
            QCOMPARE(::pwrite(e.fd, probe.constData(), size_t(probe.size()), versatz), ssize_t(-1));
            QCOMPARE(::pread(e.fd, gelesen.data(), 512 > gelesen.size() ? gelesen.size() : 512, 0),
                     ssize_t(gelesen.size()));
        }
    }

    void ohneDatentraegerKeinDeskriptor() {
        Empfang e;
        starte(e, AUTHOPEN, {"-stdoutpipe", "-o", "2", "/dev/gibt-es-nicht"});
        QVERIFY(e.code != 0);
        QCOMPARE(e.fd, -1);
        QVERIFY2(e.fehler.contains("/dev/gibt-es-nicht"), qPrintable(e.fehler));
    }

    void ohneSocketKeinDeskriptor() {
        const auto lauf = Kern::prozess(AUTHOPEN, {"-stdoutpipe", "-o", "0", "/dev/null"}, 30);
        QVERIFY(lauf.code != 0);
        QVERIFY2(lauf.fehler.contains("Socket"), qPrintable(lauf.fehler));
    }

    // Without the right, authopen asks pkexec for consent; here no polkit
    // agent can answer, as when the user cancels: no descriptor, a failure.
    void ohneZustimmungKeinDeskriptor() {
        if (::geteuid() != 0) QSKIP("Der Wechsel zu einem Benutzer ohne Rechte braucht root");
        const QStringList niemand = alsNiemand();
        if (niemand.isEmpty()) QSKIP("setsid oder setpriv fehlt");
        TESTKARTE(k);

        Empfang e;
        starte(e, niemand.first(),
               niemand.mid(1) + QStringList{AUTHOPEN, "-stdoutpipe", "-o", "2", k.geraet()});
        QVERIFY(e.code != 0);
        QCOMPARE(e.fd, -1);
        QVERIFY2(e.fehler.contains("nicht freigegeben") || e.fehler.contains("pkexec"),
                 qPrintable(e.fehler));
    }

    // Whatever it is asked, even as root: only a disk or partition, only to
    // read or write, never created or cut, never the system's own disk.
    void nurKartenOeffnen_data() {
        QTest::addColumn<QString>("pfad");
        QTest::addColumn<QString>("modus");
        QTest::addColumn<QString>("fehler");
        const auto keiner = [](const QString& p) {
            return QStringLiteral("authopen öffnet nur Datenträger und ihre Partitionen; „%1“ "
                                  "ist keiner.")
                .arg(p);
        };
        const auto art = [](const QString& m) {
            return QStringLiteral("Die Öffnungsart %1 ist nicht erlaubt: nur lesen (0), "
                                  "schreiben (1) oder beides (2).")
                .arg(m);
        };
        QTest::newRow("passwd schreibbar") << "/etc/passwd"
                                           << "2" << keiner("/etc/passwd");
        QTest::newRow("shadow lesen") << "/etc/shadow"
                                      << "0" << keiner("/etc/shadow");
        QTest::newRow("Zeichengerät") << "/dev/null"
                                      << "2" << keiner("/dev/null");
        QTest::newRow("Ordner") << "/tmp"
                                << "0" << keiner("/tmp");
        QTest::newRow("Verweis auf die Karte") << "VERWEIS"
                                               << "2" << keiner("VERWEIS");
        QTest::newRow("Datei anlegen") << "NEU"
                                       << "577" << art("577");
        QTest::newRow("Karte kürzen") << "KARTE" << QString::number(O_RDWR | O_TRUNC)
                                      << art(QString::number(O_RDWR | O_TRUNC));
        QTest::newRow("Karte anlegen") << "KARTE" << QString::number(O_RDWR | O_CREAT)
                                       << art(QString::number(O_RDWR | O_CREAT));
        QTest::newRow("Systemplatte") << "SYSTEM"
                                      << "0"
                                      << "„SYSTEM“ liegt auf der Platte, von der das System "
                                         "läuft, und wird nicht geöffnet.";
    }

    void nurKartenOeffnen() {
        QFETCH(QString, pfad);
        QFETCH(QString, modus);
        QFETCH(QString, fehler);
        TESTKARTE(k);
        QTemporaryDir tmp;
        const QString verweis = tmp.filePath("karte");
        QVERIFY(QFile::link(k.geraet(), verweis));
        // The whole disk "/" lies on, when there is one.
        const QString wurzel = info("/").value("ParentWholeDisk").toString();
        const QString system = wurzel.isEmpty() ? QString() : "/dev/" + wurzel;
        if (pfad == "SYSTEM" && system.isEmpty())
            QSKIP("Das System läuft nicht von einem Datenträger");
        const QHash<QString, QString> ersetzt{{"VERWEIS", verweis},
                                              {"NEU", tmp.filePath("neu")},
                                              {"KARTE", k.geraet()},
                                              {"SYSTEM", system}};
        const QString echt = ersetzt.value(pfad, pfad);
        fehler.replace(pfad, echt);

        Empfang e;
        starte(e, AUTHOPEN, {"-stdoutpipe", "-o", modus, echt});
        QVERIFY(e.code != 0);
        QCOMPARE(e.fd, -1);
        QCOMPARE(e.fehler.trimmed(), fehler);
        QVERIFY(!QFile::exists(tmp.filePath("neu")));
    }
};

QTEST_GUILESS_MAIN(TestAuthopen)
#include "tst_authopen.moc"
