#include "core/kern.h"
#include "tests/support/karten/boximage.h"
#include "tests/support/karten/geraeteliste.h"
#include "tests/support/karten/kartenbild.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// What the command line prints and logs, whatever the device list, the
// tools, the arguments and the environment bring along: the real executable.
class TestAusgabe : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit{QStringLiteral("/dev/shm/tf-ausgabe-XXXXXX")};

    QString quelle() const { return arbeit.filePath(QStringLiteral("quelle")); }

    // A device list without cards: enough for the modes that stop before one.
    bool listeOhneBild() {
        const QJsonObject box{{"id", "box"}, {"name", "Box"}, {"art", "sd_wlan"}};
        return schreibeGeraeteliste(quelle(), {box});
    }

  private slots:
    void initTestCase() { QVERIFY(arbeit.isValid()); }

    void unbekanntesGeraetBleibtEineZeile_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("zeile");
        QTest::newRow("Zeilenumbruch")
            << "x\nERGEBNIS: gefaelscht"
            << "Gerät x ERGEBNIS: gefaelscht steht nicht in der Geräteliste";
        QTest::newRow("Bildschirm löschen") << "x\x1b[2J"
                                            << QStringLiteral("Gerät x\ufffd[2J steht nicht in der "
                                                              "Geräteliste");
        QTest::newRow("Zeilentrenner")
            << QStringLiteral("x\u2028y") << "Gerät x y steht nicht in der Geräteliste";
    }

    void unbekanntesGeraetBleibtEineZeile() {
        QFETCH(QString, id);
        QFETCH(QString, zeile);
        QVERIFY(listeOhneBild());
        QTemporaryDir daten;
        const Programmlauf lauf =
            starteProgramm({"--auftrag", id},
                           {{"TORVIFLASH_QUELLE", quelle()}, {"TORVIFLASH_ORDNER", daten.path()}});
        QCOMPARE(lauf.code, 2);
        QCOMPARE(QString::fromUtf8(lauf.aus), zeile + "\n");
    }
};

QTEST_GUILESS_MAIN(TestAusgabe)
#include "tst_ausgabe.moc"
