#include "core/core.h"
#include "tests/platform/ersatzlauf.h"

#include <QTest>

namespace {

using Erwartung = QVariantMap;

} // namespace

// What diskutil and hdiutil make of the kernel's device tree, on a captured
// tree with readers and disks this machine does not have.
class TestGeraetebaum : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { qputenv("TORVIFLASH_SYSFS", TORVI_FIXTURES "/sysfs"); }
    void cleanupTestCase() { qunsetenv("TORVIFLASH_SYSFS"); }

    void listeNurBrauchbareDisks() {
        const QVariantMap liste = plist("diskutil", {"list", "-plist"});
        // No empty loop device, no zram, no empty card slot; in natural order.
        QCOMPARE(liste.value("WholeDisks").toStringList(),
                 (QStringList{"dm-0", "dm-1", "loop7", "mmcblk0", "mmcblk1", "sda", "sdb", "sdc"}));
        QStringList teile;
        for (const QVariant& e : liste.value("AllDisksAndPartitions").toList())
            if (e.toMap().value("DeviceIdentifier") == "mmcblk0")
                for (const QVariant& p : e.toMap().value("Partitions").toList())
                    teile << p.toMap().value("DeviceIdentifier").toString();
        QCOMPARE(teile, (QStringList{"mmcblk0s1", "mmcblk0s2"}));
    }

    void artDerDisk_data() {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<Erwartung>("erwartet");
        QTest::newRow("SD-Karte im eingebauten Leser")
            << "mmcblk0"
            << Erwartung{{"BusProtocol", "Secure Digital"},
                         {"RemovableMedia", true},
                         {"Internal", true},
                         {"VirtualOrPhysical", "Physical"},
                         {"MediaName", "SD32G"},
                         {"WritableMedia", true},
                         {"TotalSize", qint64(62333952) * 512},
                         {"DeviceTreePath", "/devices/platform/fe2c0000.mmc/mmc_host/mmc0"}};
        QTest::newRow("eingelöteter eMMC-Speicher")
            << "mmcblk1"
            << Erwartung{{"BusProtocol", "MMC"}, {"RemovableMedia", false}, {"Internal", true}};
        QTest::newRow("Karte im USB-Leser")
            << "sdb"
            << Erwartung{{"BusProtocol", "USB"},
                         {"Internal", false},
                         {"RemovableMedia", true},
                         {"VirtualOrPhysical", "Physical"},
                         {"MediaName", "Generic STORAGE DEVICE"},
                         {"IORegistryEntryName", "Generic STORAGE DEVICE Media"},
                         {"DeviceTreePath", "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/"
                                            "host6/target6:0:0/6:0:0:0"}};
        QTest::newRow("gesperrte Karte") << "/dev/sdc" << Erwartung{{"WritableMedia", false}};
        QTest::newRow("eingebaute SATA-Platte")
            << "sda"
            << Erwartung{{"BusProtocol", "SATA"}, {"Internal", true}, {"RemovableMedia", false}};
        QTest::newRow("Abbild") << "loop7"
                                << Erwartung{{"BusProtocol", "Disk Image"},
                                             {"VirtualOrPhysical", "Virtual"}};
        QTest::newRow("LVM über LUKS")
            << "dm-1"
            << Erwartung{{"VirtualOrPhysical", "Virtual"},
                         {"WholeDisk", true},
                         {"APFSPhysicalStores",
                          QVariantList{QVariantMap{{"APFSPhysicalStore", "sdas2"}}}}};
        QTest::newRow("Partition der Systemplatte")
            << "sdas2" << Erwartung{{"ParentWholeDisk", "sda"}, {"WholeDisk", false}};
    }

    void artDerDisk() {
        QFETCH(QString, disk);
        QFETCH(Erwartung, erwartet);
        const QVariantMap ist = info(disk);
        for (auto it = erwartet.cbegin(); it != erwartet.cend(); ++it) {
            const QVariant wert = ist.value(it.key());
            QVERIFY2(
                wert.typeId() == it.value().typeId() && wert == it.value(),
                qPrintable(it.key() + ": " + wert.toString() + ist.value("Fehler").toString()));
        }
    }

    void abbilderNennenIhreDatei() {
        const QVariantList abbilder = plist("hdiutil", {"info", "-plist"}).value("images").toList();
        QCOMPARE(abbilder.size(), 1);
        const QVariantMap abbild = abbilder[0].toMap();
        QCOMPARE(abbild.value("image-path"), QVariant("/srv/bilder/karte.img"));
        QStringList eintraege;
        for (const QVariant& e : abbild.value("system-entities").toList())
            eintraege << e.toMap().value("dev-entry").toString();
        QCOMPARE(eintraege, (QStringList{"/dev/loop7", "/dev/loop7p1"}));
    }

    void nachgebildetWirdNichtsEingehaengt_data() {
        QTest::addColumn<QStringList>("argumente");
        QTest::newRow("mountDisk") << QStringList{"mountDisk", "/dev/sdb"};
        QTest::newRow("unmountDisk") << QStringList{"unmountDisk", "force", "/dev/sda"};
        QTest::newRow("eject") << QStringList{"eject", "/dev/loop7"};
    }

    void nachgebildetWirdNichtsEingehaengt() {
        QFETCH(QStringList, argumente);
        const auto lauf = Kern::prozess(TORVI_STANDINS "/diskutil", argumente, 30);
        QCOMPARE(lauf.code, 1);
        QVERIFY2(lauf.fehler.contains("nachgebildeten"), qPrintable(lauf.fehler));
    }
};

QTEST_GUILESS_MAIN(TestGeraetebaum)
#include "tst_geraetebaum.moc"
