#include "core/core.h"
#include "core/kindprozess.h"
#include "tests/support/deskriptorpost.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"

#include <QFile>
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
        QTemporaryDir tmp;
        QFile geschuetzt(tmp.filePath("nur-fuer-root"));
        QVERIFY(geschuetzt.open(QIODevice::WriteOnly));
        geschuetzt.close();
        QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ExeOther);
        QFile::setPermissions(geschuetzt.fileName(), QFile::ReadOwner | QFile::WriteOwner);

        Empfang e;
        starte(e, niemand.first(),
               niemand.mid(1) +
                   QStringList{AUTHOPEN, "-stdoutpipe", "-o", "2", geschuetzt.fileName()});
        QVERIFY(e.code != 0);
        QCOMPARE(e.fd, -1);
        QVERIFY2(e.fehler.contains("nicht freigegeben") || e.fehler.contains("pkexec"),
                 qPrintable(e.fehler));
    }
};

QTEST_GUILESS_MAIN(TestAuthopen)
#include "tst_authopen.moc"
