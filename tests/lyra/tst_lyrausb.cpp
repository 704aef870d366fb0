#include "lyra/lyra.h"
#include "tests/support/lyra/werkstatt.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The access layer against the real adb client and a simulated board, the
// scripted upgrade_tool and the ioreg stand-in over fixture USB trees.
class TestLyraUsb : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit;
    std::unique_ptr<Lyrawerkstatt> werkstatt;
    LyraAttrappe* brett = nullptr;

    QStringList shell(const QString& befehl) {
        const auto lauf =
            Kern::adb(werkstatt->adbWrapper(), {"-s", brett->serie(), "shell", befehl});
        return {QString::number(lauf.code), lauf.aus, lauf.fehler};
    }

  private slots:
    void initTestCase() {
        QVERIFY(arbeit.isValid());
        werkstatt = std::make_unique<Lyrawerkstatt>(arbeit.path());
        if (werkstatt->fehler().startsWith("adb fehlt")) QSKIP(qPrintable(werkstatt->fehler()));
        brett = werkstatt->stecke({{"env", "PORT=1\nHARDWARE_ID=ems-00ff\n"}});
        QVERIFY2(brett, qPrintable(werkstatt->fehler()));
        qputenv("TORVIFLASH_SYSTEM", TORVI_STANDINS);
    }

    void cleanupTestCase() { werkstatt.reset(); }

    void bereitesBrettWirdGelistet() {
        QCOMPARE(Kern::lyraSerien(werkstatt->adbWrapper()), QStringList{brett->serie()});
    }

    void shellGibtAusgabeUndStatusWeiter_data() {
        QTest::addColumn<QString>("befehl");
        QTest::addColumn<QStringList>("antwort"); // code, standard output, standard error
        QTest::newRow("Modell mit NUL")
            << "cat /proc/device-tree/model"
            << QStringList{"0", QString("Luckfox Lyra PLC") + QChar(0), ""};
        QTest::newRow("grep findet die Kennung") << "grep -s '^HARDWARE_ID=' /opt/ems/.env"
                                                 << QStringList{"0", "HARDWARE_ID=ems-00ff\n", ""};
        QTest::newRow("fehlende Datei")
            << "cat /var/lib/torvi/erststart-status"
            << QStringList{"1", "",
                           "cat: /var/lib/torvi/erststart-status: No such file or directory\n"};
        QTest::newRow("unbekannter Befehl")
            << "reboot" << QStringList{"127", "", "/bin/sh: 1: reboot: not found\n"};
    }

    void shellGibtAusgabeUndStatusWeiter() {
        QFETCH(QString, befehl);
        QTEST(shell(befehl), "antwort");
    }

    void pushUebertraegtJedesByte() {
        // More than one DATA chunk, arriving across packet boundaries.
        const QByteArray inhalt = Testdaten::zufall(300000, 3);
        const QString datei = Testdaten::schreibe(arbeit.filePath("gross.bin"), inhalt, 0750);
        const auto lauf = Kern::adb(werkstatt->adbWrapper(),
                                    {"-s", brett->serie(), "push", datei, "/tmp/gross.bin"}, 60);
        QVERIFY2(lauf.code == 0, qPrintable(lauf.aus + lauf.fehler));
        const auto dateien = brett->brett().dateien();
        QVERIFY(dateien.contains("/tmp/gross.bin"));
        QCOMPARE(dateien["/tmp/gross.bin"].inhalt, inhalt);
        QCOMPARE(dateien["/tmp/gross.bin"].modus, 0750);
    }

    void loaderModusNachNeustart() {
        const Stand stand;
        const QString upgrade = werkstatt->upgradeWrapper();
        QCOMPARE(Kern::rockusb(upgrade, stand), QStringList());
        Kern::adb(werkstatt->adbWrapper(), {"-s", brett->serie(), "reboot", "loader"});
        // Generous waits: the simulator and the adb server take their time on a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(brett->modus(), QStringLiteral("loader"), 60000);
        // The board has left adb; the scripted tool finds it in loader mode.
        QTRY_COMPARE_WITH_TIMEOUT(Kern::lyraSerien(werkstatt->adbWrapper()), QStringList(), 60000);
        QCOMPARE(Kern::rockusb(upgrade, stand), QStringList{"Loader"});
    }

    void fehlendesWerkzeugIstLeererBus() {
        const Stand stand;
        QCOMPARE(Kern::rockusb(arbeit.filePath("gibtsnicht"), stand), QStringList());
        const QString kaputt =
            Testdaten::schreibe(arbeit.filePath("kaputt"), "kein Programm", 0755);
        QCOMPARE(Kern::rockusb(kaputt, stand), QStringList());
    }

    void rockchipAmUsb_data() {
        QTest::addColumn<QString>("baum");
        QTest::addColumn<bool>("da");
        QTest::newRow("Lyra steckt") << "usb-lyra" << true;
        QTest::newRow("fremdes Gerät mit Produkt 0x2207") << "usb-fremd" << false;
        QTest::newRow("kein ioreg") << "" << false;
    }

    void rockchipAmUsb() {
        QFETCH(QString, baum);
        if (baum.isEmpty()) qputenv("TORVIFLASH_SYSTEM", arbeit.filePath("leer").toUtf8());
        qputenv("TORVIFLASH_SYSFS", QDir(TORVI_LYRA_FIXTURES).filePath(baum).toUtf8());
        const bool da = Kern::rockchipAmUsb();
        qunsetenv("TORVIFLASH_SYSFS");
        qputenv("TORVIFLASH_SYSTEM", TORVI_STANDINS);
        QTEST(da, "da");
    }
};

QTEST_GUILESS_MAIN(TestLyraUsb)
#include "tst_lyrausb.moc"
