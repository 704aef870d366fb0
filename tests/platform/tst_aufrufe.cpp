#include "core/core.h"

#include <QTest>

// Every stand-in answers arguments it does not know with a usage line and a
// non-zero exit, and never crashes.
class TestAufrufe : public QObject {
    Q_OBJECT

  private slots:
    void unbekannteArgumente_data() {
        QTest::addColumn<QString>("werkzeug");
        QTest::addColumn<QStringList>("argumente");
        QTest::newRow("ditto ohne Argumente") << "ditto" << QStringList{};
        QTest::newRow("ditto nur -x") << "ditto" << QStringList{"-x"};
        QTest::newRow("ditto -x -k ohne Ziel") << "ditto" << QStringList{"-x", "-k", "a.zip"};
        QTest::newRow("ditto fremde Option") << "ditto" << QStringList{"-V", "a", "b"};
        QTest::newRow("ditto drei Pfade") << "ditto" << QStringList{"a", "b", "c"};
        QTest::newRow("diskutil ohne Argumente") << "diskutil" << QStringList{};
        QTest::newRow("diskutil list ohne -plist") << "diskutil" << QStringList{"list"};
        QTest::newRow("diskutil info ohne Ziel") << "diskutil" << QStringList{"info", "-plist"};
        QTest::newRow("diskutil unbekannter Befehl")
            << "diskutil" << QStringList{"eraseDisk", "FAT32", "X", "/dev/loop0"};
        QTest::newRow("diskutil unmountDisk zu viel")
            << "diskutil" << QStringList{"unmountDisk", "force", "/dev/a", "/dev/b"};
        QTest::newRow("diskutil mit leerem Argument") << "diskutil" << QStringList{""};
        QTest::newRow("hdiutil ohne Argumente") << "hdiutil" << QStringList{};
        QTest::newRow("hdiutil info ohne -plist") << "hdiutil" << QStringList{"info"};
        QTest::newRow("hdiutil create") << "hdiutil" << QStringList{"create", "x.dmg"};
        QTest::newRow("authopen ohne Argumente") << "authopen" << QStringList{};
        QTest::newRow("authopen ohne -stdoutpipe")
            << "authopen" << QStringList{"-o", "2", "/dev/null"};
        QTest::newRow("authopen Modus kein Zahl")
            << "authopen" << QStringList{"-stdoutpipe", "-o", "rw", "/dev/null"};
        QTest::newRow("authopen leerer Pfad")
            << "authopen" << QStringList{"-stdoutpipe", "-o", "2", ""};
        QTest::newRow("gunzip ohne Argumente") << "gunzip" << QStringList{};
        QTest::newRow("gunzip ohne -c") << "gunzip" << QStringList{"a.gz"};
        QTest::newRow("gunzip fremde Option") << "gunzip" << QStringList{"-c", "-k", "a.gz"};
        QTest::newRow("ioreg ohne Argumente") << "ioreg" << QStringList{};
        QTest::newRow("ioreg andere Ebene") << "ioreg" << QStringList{"-p", "IOService", "-l"};
        QTest::newRow("ioreg -p ohne Ebene") << "ioreg" << QStringList{"-l", "-p"};
        QTest::newRow("ioreg fremde Option") << "ioreg" << QStringList{"-p", "IOUSB", "-r"};
    }

    void unbekannteArgumente() {
        QFETCH(QString, werkzeug);
        QFETCH(QStringList, argumente);
        const auto lauf =
            Kern::prozess(QStringLiteral(TORVI_STANDINS "/") + werkzeug, argumente, 30);
        QCOMPARE(lauf.code, 2);
        QVERIFY2(lauf.fehler.startsWith(QStringLiteral("Aufruf: ") + werkzeug),
                 qPrintable(lauf.fehler));
        QCOMPARE(lauf.aus, QString());
    }
};

QTEST_GUILESS_MAIN(TestAufrufe)
#include "tst_aufrufe.moc"
