#include "core/core.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

Kern::ProzessErgebnis ioreg(const QString& sysfs, const QStringList& argumente) {
    qputenv("TORVIFLASH_SYSFS", sysfs.toUtf8());
    const auto lauf = Kern::prozess(QStringLiteral(TORVI_STANDINS "/ioreg"), argumente, 20);
    qunsetenv("TORVIFLASH_SYSFS");
    return lauf;
}

QStringList hersteller(const QString& text) {
    QStringList liste;
    static const QRegularExpression zeile(QStringLiteral("\"idVendor\" = ([0-9]+)\n"));
    for (const auto& t : zeile.globalMatch(text))
        liste << t.captured(1);
    return liste;
}

} // namespace

// ioreg's USB plane, from captured sysfs trees.
class TestIoreg : public QObject {
    Q_OBJECT

  private slots:
    void rockchipWirdGefunden() {
        const auto lauf = ioreg(TORVI_FIXTURES "/sysfs", {"-p", "IOUSB", "-l", "-w0"});
        QCOMPARE(lauf.code, 0);
        // The text the program looks for: Rockchip's vendor 0x2207 in decimal.
        QVERIFY2(lauf.aus.contains("\"idVendor\" = 8711"), qPrintable(lauf.aus));
        // Hubs before what hangs on them; interfaces are no devices.
        QCOMPARE(hersteller(lauf.aus),
                 (QStringList{"7531", "1507", "8711", "6353", "7531", "3034"}));
        QVERIFY(lauf.aus.contains("\"USB Product Name\" = \"Pixel \\\"7\\\"\""));
        QVERIFY(lauf.aus.contains("\"idProduct\" = 13578"));
    }

    void ohneGeraeteNurDieWurzel() {
        QTemporaryDir leer;
        const auto lauf = ioreg(leer.path(), {"-p", "IOUSB", "-l", "-w0"});
        QCOMPARE(lauf.code, 0);
        QVERIFY(lauf.aus.startsWith("+-o Root"));
        QCOMPARE(hersteller(lauf.aus), QStringList());
    }

    void ohneEigenschaftenNurDerBaum() {
        const auto lauf = ioreg(TORVI_FIXTURES "/sysfs", {"-p", "IOUSB"});
        QCOMPARE(lauf.code, 0);
        QCOMPARE(lauf.aus.count("+-o "), 7);
        QVERIFY(!lauf.aus.contains("idVendor"));
    }
};

QTEST_GUILESS_MAIN(TestIoreg)
#include "tst_ioreg.moc"
