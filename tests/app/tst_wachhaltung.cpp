#include "platform/plattform.h"
#include "tests/support/testdaten.h"
#include "tests/support/wachhalter.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Without logind on the system bus the hold is a systemd-inhibit child; a
// scripted one in its place shows what the platform asks of it.
class TestWachhaltung : public QObject {
    Q_OBJECT

    QTemporaryDir ordner;

    QString datei(const QString& name) const { return ordner.filePath(name); }
    void werkzeug(const QByteArray& skript) {
        Testdaten::schreibe(datei(QStringLiteral("systemd-inhibit")), "#!/bin/sh\n" + skript, 0755);
    }

  private slots:
    void initTestCase() {
        if (logindDa())
            QSKIP(
                "systemd-logind ist erreichbar: Die Sperre kommt über D-Bus, nicht vom Werkzeug.");
        QVERIFY(ordner.isValid());
        qputenv("TORVIFLASH_SYSTEM", QFile::encodeName(ordner.path()));
    }

    void init() {
        for (const QString& name : QDir(ordner.path()).entryList(QDir::Files))
            QFile::remove(datei(name));
    }

    void haeltBisZumEnde() {
        werkzeug("d=$(dirname \"$0\")\n"
                 "printf '%s\\n' \"$@\" > \"$d/argumente\"\n"
                 "cat > /dev/null\n"
                 "echo los > \"$d/ende\"\n");
        {
            const Plattform::Wachhaltung wach(QStringLiteral("Eine Karte wird beschrieben."));
            QVERIFY(wach.aktiv());
            QCOMPARE(wach.art(), QStringLiteral("systemd-inhibit"));
            QTRY_VERIFY(QFile::exists(datei("argumente")));
            QCOMPARE(Testdaten::lies(datei("argumente")),
                     QByteArray("--what=sleep:idle\n--who=Torvi Flash\n--why=Eine Karte wird "
                                "beschrieben.\n--mode=block\ncat\n"));
            QVERIFY(!QFile::exists(datei("ende")));
        }
        // Letting go ends the tool before the destructor returns.
        QCOMPARE(Testdaten::lies(datei("ende")), QByteArray("los\n"));
    }

    void ohneSperre_data() {
        QTest::addColumn<QByteArray>("skript"); // empty: no tool at all
        QTest::addColumn<QString>("grund");
        QTest::newRow("Werkzeug versagt")
            << QByteArray("echo 'Failed to inhibit: Access denied' >&2\nexit 1\n")
            << "Failed to inhibit: Access denied";
        QTest::newRow("Werkzeug fehlt")
            << QByteArray() << QString::fromLocal8Bit(std::strerror(ENOENT));
    }

    void ohneSperre() {
        QFETCH(QByteArray, skript);
        if (!skript.isEmpty()) werkzeug(skript);
        const Plattform::Wachhaltung wach(QStringLiteral("x"));
        QVERIFY(!wach.aktiv());
        QCOMPARE(wach.art(), QString());
        QTEST(wach.grund(), "grund");
    }

    void werkzeugDasNichtEndetWirdBeendet() {
        werkzeug(
            "trap '' TERM HUP\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 60 </dev/null\n");
        qint64 pid = 0;
        {
            const Plattform::Wachhaltung wach(QStringLiteral("x"));
            QVERIFY(wach.aktiv());
            QTRY_VERIFY(QFile::exists(datei("pid")));
            pid = Testdaten::lies(datei("pid")).trimmed().toLongLong();
            QVERIFY(pid > 0);
        }
        QCOMPARE(::kill(pid_t(pid), 0), -1);
        QCOMPARE(errno, ESRCH);
    }
};

QTEST_GUILESS_MAIN(TestWachhaltung)
#include "tst_wachhaltung.moc"
