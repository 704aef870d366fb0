#include "sdcard/sdcard.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"
#include "tests/support/rueckstaende.h"
#include "tests/support/testdaten.h"

#include <QTest>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

const QString FREIGABE_FEHLT = QStringLiteral(
    "macOS hat den Zugriff auf die Karte nicht freigegeben (Passwort abgebrochen?). Bitte noch "
    "einmal starten und das Passwort eines Administrators eingeben.");

// An aligned block of `n` bytes filled with `wert`.
struct Block {
    explicit Block(qsizetype groesse, char wert = 0)
        : daten(static_cast<char*>(std::aligned_alloc(4096, size_t(groesse)))), n(groesse) {
        std::memset(daten, wert, size_t(groesse));
    }
    ~Block() { std::free(daten); }
    QByteArray text() const { return QByteArray(daten, n); }
    char* daten;
    qsizetype n;
};

struct Lauf {
    QStringList zeilen;
    QString notiz;
};

} // namespace

// Raw card access: the direct open, the consent path through authopen, and
// the two transfer loops, on real loop devices.
class TestRoh : public QObject {
    Q_OBJECT

    QTemporaryDir werkzeuge; // a scripted authopen that must not be started

    // A folder that the user nobody may enter, with copies of the driver and,
    // when `mitAuthopen`, of the scripted authopen made set-user-ID root: it
    // plays the system tool that may open devices its caller may not. Copies,
    // because the build folder may lie where nobody cannot reach it.
    std::optional<QString> werkzeugOrdner(const QTemporaryDir& ordner, bool mitAuthopen) {
        ::chmod(QFile::encodeName(ordner.path()).constData(), 0755);
        struct statvfs fs {};
        if (::statvfs(QFile::encodeName(ordner.path()).constData(), &fs) == 0 &&
            (fs.f_flag & ST_NOSUID))
            return QStringLiteral("der Ordner für Testwerkzeuge ist mit nosuid eingehängt");
        QFile::copy(QStringLiteral(TORVI_KARTENLAUF),
                    ordner.filePath(QStringLiteral("kartenlauf")));
        if (mitAuthopen) {
            const QByteArray authopen =
                QFile::encodeName(ordner.filePath(QStringLiteral("authopen")));
            QFile::copy(QStringLiteral(TORVI_AUTHOPEN_SKRIPT), QString::fromLocal8Bit(authopen));
            if (::chown(authopen.constData(), 0, 0) != 0 ||
                ::chmod(authopen.constData(), 04755) != 0)
                return QStringLiteral("authopen lässt sich nicht set-user-ID machen");
        }
        return std::nullopt;
    }

    // Runs the driver's raw open as the user nobody, so that the direct open
    // really fails with EACCES.
    Lauf rohAlsNiemand(const QTemporaryDir& ordner, const QString& disk, const QString& art) {
        const QString notiz = ordner.filePath(QStringLiteral("notiz"));
        const QStringList niemand = alsNiemand();
        const Programmlauf p =
            starte(niemand.value(0),
                   niemand.mid(1) +
                       QStringList{ordner.filePath(QStringLiteral("kartenlauf")), "roh", disk},
                   {{QStringLiteral("TORVIFLASH_SYSTEM"), ordner.path()},
                    {QStringLiteral("TORVI_AUTHOPEN_ART"), art},
                    {QStringLiteral("TORVI_AUTHOPEN_NOTIZ"), notiz}},
                   {}, 30);
        Lauf lauf;
        lauf.zeilen = QString::fromUtf8(p.aus).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lauf.notiz = QString::fromUtf8(Testdaten::lies(notiz));
        return lauf;
    }

  private slots:
    void initTestCase() {
        // Any start of authopen in the root cases would leave this mark.
        Testdaten::schreibe(werkzeuge.filePath(QStringLiteral("authopen")),
                            "#!/bin/sh\ntouch \"$(dirname \"$0\")/gestartet\"\nexit 1\n", 0700);
        qputenv("TORVIFLASH_SYSTEM", QFile::encodeName(werkzeuge.path()));
    }

    void mitRootRechtenDirektOhneAuthopen() {
        TESTKARTE(karte, {.bytes = 8 << 20});
        const int vorher = offeneDeskriptoren();
        const int fd = Kern::roh(karte.disk());
        QVERIFY(fd >= 0);
        QCOMPARE(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
        QVERIFY2(::fcntl(fd, F_GETFL) & O_DIRECT, "die Rückleseprüfung läse sonst den Cache");
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ::close(fd);
        QCOMPARE(offeneDeskriptoren(), vorher);
        QVERIFY(!QFile::exists(werkzeuge.filePath(QStringLiteral("gestartet"))));
    }

    void unbekannteKarteOhneDialog() {
        const int vorher = offeneDeskriptoren();
        try {
            Kern::roh(QStringLiteral("gibtsnicht9"));
            QFAIL("kein Fehler");
        } catch (const TFFehler& f) {
            QCOMPARE(f.text, QStringLiteral("Kein Zugriff auf /dev/gibtsnicht9 (%1)")
                                 .arg(QString::fromLocal8Bit(std::strerror(ENOENT))));
        }
        QCOMPARE(offeneDeskriptoren(), vorher);
        QVERIFY(!QFile::exists(werkzeuge.filePath(QStringLiteral("gestartet"))));
    }

    void freigabeDurchAuthopen_data() {
        QTest::addColumn<QString>("art");
        QTest::addColumn<QString>("ergebnis");
        QTest::newRow("Passwort eingegeben") << "geben"
                                             << "OK lesen-schreiben=1 direkt=1 cloexec=1";
        QTest::newRow("Dialog abgebrochen") << "abbrechen"
                                            << "FEHLER: " + FREIGABE_FEHLT;
        QTest::newRow("Deskriptor, aber Status 1") << "geben-fehler"
                                                   << "FEHLER: " + FREIGABE_FEHLT;
        QTest::newRow("Nachricht ohne Deskriptor") << "ohne"
                                                   << "FEHLER: " + FREIGABE_FEHLT;
    }

    void freigabeDurchAuthopen() {
        QFETCH(QString, art);
        QFETCH(QString, ergebnis);
        if (alsNiemand().isEmpty()) QSKIP("setsid oder setpriv fehlt");
        TESTKARTE(karte, {.bytes = 8 << 20});
        // The device is root's alone, so the unprivileged open must fail with EACCES.
        QVERIFY(::chmod(QFile::encodeName(karte.geraet()).constData(), 0600) == 0);

        QTemporaryDir ordner;
        if (const auto grund = werkzeugOrdner(ordner, true)) QSKIP(qPrintable(*grund));
        const Lauf lauf = rohAlsNiemand(ordner, karte.disk(), art);
        QCOMPARE(lauf.zeilen, (QStringList{ergebnis, "deskriptoren: gleich", "kinder: keine"}));
        QCOMPARE(lauf.notiz, QStringLiteral("-stdoutpipe\n-o\n2\n%1\n").arg(karte.geraet()));
    }

    void authopenFehltIstSystemfehler() {
        if (alsNiemand().isEmpty()) QSKIP("setsid oder setpriv fehlt");
        TESTKARTE(karte, {.bytes = 8 << 20});
        QTemporaryDir ordner;
        if (const auto grund = werkzeugOrdner(ordner, false)) QSKIP(qPrintable(*grund));
        const QStringList zeilen =
            rohAlsNiemand(ordner, karte.disk(), QStringLiteral("geben")).zeilen;
        QCOMPARE(zeilen.value(0),
                 QStringLiteral("SYSTEM: ") + QString::fromLocal8Bit(std::strerror(ENOENT)));
        QCOMPARE(zeilen.value(1), QStringLiteral("deskriptoren: gleich"));
    }

    void schreibenUndLesenAnBeliebigenStellen() {
        TESTKARTE(karte, {.bytes = 8 << 20});
        const int fd = Kern::roh(karte.disk());

        Block a(1 << 20, 'a'), b(4096, 'b');
        Kern::schreibeGanz(fd, a.daten, a.n, 3 << 20);
        Kern::schreibeGanz(fd, b.daten, b.n, 512);
        Kern::schreibeGanz(fd, b.daten, 0, 0); // nothing to write is no error

        Block zurueck(1 << 20);
        QCOMPARE(Kern::lieseGanz(fd, zurueck.daten, zurueck.n, 3 << 20), zurueck.n);
        QCOMPARE(zurueck.text(), a.text());
        QCOMPARE(Kern::lieseGanz(fd, zurueck.daten, 4096, 512), 4096);
        QCOMPARE(QByteArray(zurueck.daten, 4096), b.text());
        QCOMPARE(Kern::lieseGanz(fd, zurueck.daten, 0, 0), 0);
        // At the end the device delivers what is there and no more.
        QCOMPARE(Kern::lieseGanz(fd, zurueck.daten, zurueck.n, (8 << 20) - 4096), 4096);
        QCOMPARE(Kern::lieseGanz(fd, zurueck.daten, zurueck.n, 8 << 20), 0);
        // The descriptor's own position was never used.
        QCOMPARE(::lseek(fd, 0, SEEK_CUR), 0);

        try {
            Kern::schreibeGanz(fd, a.daten, a.n, 8 << 20);
            QFAIL("hinter dem Ende geschrieben");
        } catch (const TFFehler& f) {
            QVERIFY2(f.text.startsWith("Schreiben auf die Karte fehlgeschlagen (") &&
                         f.text.endsWith("). Ist der Schreibschutz-Schieber an der Karte aktiv?"),
                     qPrintable(f.text));
        }
        ::close(fd);
        QCOMPARE(karte.lies(3 << 20, 1 << 20), a.text());
    }

    // A transfer the device does not take in that shape is not a locked card.
    void ungueltigeSchreibgroesseIstKeinSchreibschutz() {
        TESTKARTE(karte, {.bytes = 8 << 20, .sektor = 4096});
        const int fd = Kern::roh(karte.disk());
        Block a(4096, 'a');
        const QString meldung =
            Testdaten::fehlerVon([&] { Kern::schreibeGanz(fd, a.daten, 512, 0); });
        ::close(fd);
        QCOMPARE(meldung, QStringLiteral(
                              "Schreiben auf die Karte fehlgeschlagen (%1). Der Kartenleser nimmt "
                              "die Daten so nicht an: Bitte einen anderen Kartenleser verwenden.")
                              .arg(QString::fromLocal8Bit(std::strerror(EINVAL))));
        QCOMPARE(karte.lies(0, 4096), QByteArray(4096, '\0'));
    }
};

QTEST_GUILESS_MAIN(TestRoh)
#include "tst_roh.moc"
