/*
 * Feeds hand-built diskutil and hdiutil property lists to the card selection and checks which
 * disks it offers and how it labels them. Most tests call Kartenwahl::waehle directly with a disk
 * list, a lambda that answers for each disk and a set of options. One goes through Kern::medien
 * instead, with shell scripts playing both tools and logging their calls. The disk fixtures start
 * from one acceptable USB card and alter single keys, so a failing case points at the property
 * behind it.
 */
#include "platform/plattform.h"
#include "sdcard/kartenwahl.h"
#include "sdcard/sdcard.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Typed qint64 so that products such as 4 * GiB (4294967296) are computed in 64 bits; a 32-bit int
// would overflow.
constexpr qint64 GiB = 1073741824;

// What `diskutil info -plist` tells about a disk, starting from a USB card reader.
QVariantMap usbKarte(qint64 bytes) {
    // The blanks around MediaName are deliberate: mediumFelder expects the name back without the
    // leading space and the tab.
    return {{"Internal", false},
            {"VirtualOrPhysical", "Physical"},
            {"BusProtocol", "USB"},
            {"RemovableMedia", true},
            {"WholeDisk", true},
            {"TotalSize", bytes},
            {"MediaName", " SD Card Reader\t"},
            {"IORegistryEntryName", "Generic SD Media"},
            {"DeviceTreePath", "IODeviceTree:/usb@1"},
            {"WritableMedia", true}};
}

// Takes the map by value, so the caller's fixture stays unchanged and calls can be nested to alter
// several keys.
QVariantMap mit(QVariantMap info, const QString& schluessel, const QVariant& wert) {
    // An invalid QVariant, which is what `{}` gives, removes the key. The values false and 0 are
    // valid and get stored, so "missing" and "false" remain separate cases.
    if (wert.isValid())
        info.insert(schluessel, wert);
    else
        info.remove(schluessel);
    return info;
}

QVariantMap liste(const QStringList& disks, const QVariantList& alle = {}) {
    // Each name is wrapped in a QVariant because an array in a property list arrives as a
    // QVariantList, not as a QStringList.
    QVariantList ganze;
    for (const QString& d : disks)
        ganze.append(d);
    return {{"WholeDisks", ganze}, {"AllDisksAndPartitions", alle}};
}

QVariantMap mitVolumes(const QString& disk, const QVariantList& namen) {
    QVariantList teile;
    for (const QVariant& n : namen)
        teile.append(QVariantMap{{"DeviceIdentifier", disk + "s1"}, {"VolumeName", n}});
    return {{"DeviceIdentifier", disk}, {"Partitions", teile}};
}

// A property list as the tools print it, around `inhalt` (key and value lines).
QByteArray plistText(const QByteArray& inhalt) {
    // The text ends in a newline, which the scripts need: the closing ENDE of a here-document only
    // counts at the start of a line.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
           inhalt + "</dict>\n</plist>\n";
}

// A scripted tool that prints `text` and notes every call in `protokoll`.
void werkzeug(const QString& pfad, const QString& protokoll, const QByteArray& text) {
    // The quoted 'ENDE' keeps the shell from expanding anything in `text`. The log is appended to
    // and comes into being with the first call, so its mere existence shows whether the tool ran.
    Testdaten::schreibe(pfad,
                        "#!/bin/sh\necho \"$*\" >> '" + protokoll.toUtf8() + "'\ncat <<'ENDE'\n" +
                            text + "ENDE\n",
                        0755);
}

} // namespace

Q_DECLARE_METATYPE(QVariantMap)

// Which disks are offered as cards, from fixtures of what diskutil reports.
class TestKartenwahl : public QObject {
    Q_OBJECT

  private slots:
    void auswahl_data() {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<bool>("angeboten");
        const QVariantMap usb = usbKarte(64 * GiB);
        // An internal disk passes with the Secure Digital bus and removable media together. The
        // rows below take away one of the two at a time: without RemovableMedia, or with the bus
        // still USB, it is refused.
        const QVariantMap leser = mit(mit(usb, "Internal", true), "BusProtocol", "Secure Digital");
        QTest::newRow("USB-Stick 64 GiB") << usb << true;
        QTest::newRow("USB 256 GiB zu groß") << usbKarte(256 * GiB) << false;
        // Both bounds are inclusive: exactly 4 GiB and exactly 128 GiB pass. The row below them
        // comes to 4187593113 bytes, about 107 million short of the lower bound.
        QTest::newRow("genau 4 GiB") << usbKarte(4 * GiB) << true;
        QTest::newRow("3,9 GiB zu klein") << usbKarte(qint64(3.9 * GiB)) << false;
        QTest::newRow("genau 128 GiB") << usbKarte(128 * GiB) << true;
        QTest::newRow("eingebauter SD-Leser") << leser << true;
        QTest::newRow("eingebauter Leser, nicht wechselbar")
            << mit(leser, "RemovableMedia", false) << false;
        QTest::newRow("interne Platte") << mit(usb, "Internal", true) << false;
        // A disk that does not say whether it is internal is refused, not taken for external.
        QTest::newRow("Internal fehlt") << mit(usb, "Internal", {}) << false;
        QTest::newRow("virtuell, auch extern") << mit(usb, "VirtualOrPhysical", "Virtual") << false;
        QTest::newRow("Teil einer Platte") << mit(usb, "WholeDisk", false) << false;
        // Size serves as the fallback when TotalSize is absent.
        QTest::newRow("Size statt TotalSize")
            << mit(mit(usb, "TotalSize", {}), "Size", 8 * GiB) << true;
        // As a number this would lie within the bounds, so the refusal comes from the type alone.
        QTest::newRow("Größe als Text") << mit(usb, "TotalSize", "8000000000") << false;
        QTest::newRow("Größe 0") << mit(usb, "TotalSize", 0) << false;
        // QVariant converts the text "false" to the bool false, so a plain toBool() would let this
        // disk through; the row demands a check of the type.
        QTest::newRow("Internal als Text") << mit(usb, "Internal", "false") << false;
    }

    void auswahl() {
        QFETCH(QVariantMap, info);
        const auto medien = Kartenwahl::waehle(
            liste({"disk4"}), [&](const QString&) { return std::optional(info); }, {});
        QTEST(!medien.isEmpty(), "angeboten");
    }

    void mediumFelder() {
        const QVariantMap info = usbKarte(64 * GiB);
        // disk3 comes first in the partition list but is not among the whole disks. Its volume
        // "Andere" must not show up on disk4, so volumes have to be matched by identifier, not by
        // position.
        const auto medien =
            Kartenwahl::waehle(liste({"disk4"}, {mitVolumes("disk3", {"Andere"}),
                                                 mitVolumes("disk4", {"boot", "", "rootfs"})}),
                               [&](const QString&) { return std::optional(info); }, {});
        QCOMPARE(medien.size(), 1);
        const Medium& m = medien[0];
        QCOMPARE(m.disk, QStringLiteral("disk4"));
        QCOMPARE(m.name, QStringLiteral("SD Card Reader"));
        QCOMPARE(m.bytes, 64 * GiB);
        // Five parts joined by "|": disk, trimmed name, bytes (64 * 1073741824 = 68719476736),
        // registry name and device path.
        QCOMPARE(m.kennung,
                 QStringLiteral(
                     "disk4|SD Card Reader|68719476736|Generic SD Media|IODeviceTree:/usb@1"));
        // The size is counted in units of 1073741824 bytes and shown with a decimal comma; the
        // volume without a name is left out of the brackets.
        QCOMPARE(m.anzeige, QStringLiteral("64,0 GB · SD Card Reader (boot, rootfs)"));
        QVERIFY(m.schreibbar);
    }

    void kennungUndAnzeigeOhneAngaben() {
        QVariantMap info = usbKarte(8 * GiB);
        // A missing key and one of the wrong type both leave an empty field, hence the "||" at the
        // end of the expected identifier. The blank MediaName trims to nothing and gives way to
        // the generic name.
        info.remove("IORegistryEntryName");
        info.insert("DeviceTreePath", 7);
        info.insert("MediaName", " ");
        info.insert("WritableMedia", false);
        const auto medien = Kartenwahl::waehle(
            liste({"disk5"}), [&](const QString&) { return std::optional(info); }, {});
        QCOMPARE(medien.size(), 1);
        QCOMPARE(medien[0].name, QStringLiteral("Wechselmedium"));
        QCOMPARE(medien[0].kennung, QStringLiteral("disk5|Wechselmedium|8589934592||"));
        QCOMPARE(medien[0].anzeige, QStringLiteral("8,0 GB · Wechselmedium"));
        QVERIFY(!medien[0].schreibbar);
    }

    void systemUndFehlendeInfoFallenWeg() {
        const QVariantMap info = usbKarte(16 * GiB);
        Kartenwahl::Auswahl auswahl;
        // Each disk here would qualify by its properties. disk0 and disk3 drop out as system disks
        // and disk6 because there is no info on it, which leaves disk4.
        auswahl.system = {"disk0", "disk3"};
        const auto medien = Kartenwahl::waehle(
            liste({"disk0", "disk3", "disk4", "disk6"}),
            [&](const QString& d) { return d == "disk6" ? std::nullopt : std::optional(info); },
            auswahl);
        QCOMPARE(medien.size(), 1);
        QCOMPARE(medien[0].disk, QStringLiteral("disk4"));
    }

    void testmodusNurDasAbbild() {
        const QVariantMap karte = usbKarte(16 * GiB);
        // Virtual, nameless and only 1 MiB in size, this disk would fail the normal rules, while
        // the ordinary card on disk4 would pass them. Test mode turns that round.
        QVariantMap bild = mit(mit(karte, "VirtualOrPhysical", "Virtual"), "MediaName", {});
        bild.insert("TotalSize", 1048576);
        Kartenwahl::Auswahl auswahl;
        auswahl.auchVirtuell = true;
        auswahl.testabbild = {"disk7"};
        const auto medien = Kartenwahl::waehle(
            liste({"disk4", "disk7"}),
            [&](const QString& d) { return std::optional(d == "disk7" ? bild : karte); }, auswahl);
        QCOMPARE(medien.size(), 1);
        // Test images are not held to the size bounds.
        QCOMPARE(medien[0].disk, QStringLiteral("disk7"));
        QCOMPARE(medien[0].name, QStringLiteral("Abbild"));
        QCOMPARE(medien[0].bytes, qint64(1048576));

        // An empty set means that nothing is offered, not that the restriction is lifted. Both
        // disks now report a suitable physical card, so only the missing image can empty the list.
        auswahl.testabbild.clear();
        QVERIFY(Kartenwahl::waehle(
                    liste({"disk4", "disk7"}), [&](const QString&) { return std::optional(karte); },
                    auswahl)
                    .isEmpty());
    }

    void ohneWholeDisksNichts_data() {
        QTest::addColumn<QVariantMap>("liste");
        QTest::newRow("leer") << QVariantMap();
        QTest::newRow("keine Liste") << QVariantMap{{"WholeDisks", "disk4"}};
        // One entry that is not text spoils the whole list: disk4 is not offered either, though
        // its info would qualify.
        QTest::newRow("Zahl in der Liste") << QVariantMap{{"WholeDisks", QVariantList{"disk4", 5}}};
    }

    void ohneWholeDisksNichts() {
        QFETCH(QVariantMap, liste);
        QVERIFY(Kartenwahl::waehle(
                    liste, [](const QString&) { return std::optional(usbKarte(8 * GiB)); }, {})
                    .isEmpty());
    }

    // In test mode only the test image's disks are offered: while it is not
    // attached the list is empty and diskutil is not even asked (the app
    // scans every couple of seconds); once it is, its disk is offered.
    void testmodusFragtDiskutilNurMitAbbild() {
        QTemporaryDir ordner;
        const QString bild = Testdaten::schreibe(ordner.filePath("karte.img"), {});
        // The device name has to fit the platform's pattern for test images, so it is loop9 where
        // that pattern mentions loop and disk9 elsewhere.
        const QByteArray disk = Plattform::testabbildMuster().contains("loop") ? "loop9" : "disk9";
        const QString aufrufe = ordner.filePath("diskutil.txt");
        const QByteArray ohne = plistText("<key>images</key><array/>\n");
        const QByteArray mit = plistText(
            "<key>images</key><array><dict><key>image-path</key><string>" + bild.toUtf8() +
            "</string><key>system-entities</key><array><dict><key>dev-entry</key><string>/dev/" +
            disk + "</string></dict></array></dict></array>\n");
        werkzeug(ordner.filePath("hdiutil"), ordner.filePath("hdiutil.txt"), ohne);
        // Printed by the script's last branch, for calls that are neither `list` nor ask about
        // `/`. These two keys are enough for a test image; bus and removability are not needed.
        const QByteArray info = plistText(
            "<key>WholeDisk</key><true/><key>TotalSize</key><integer>1048576</integer>\n");
        // The system lives on disk0; every other disk is the image's.
        Testdaten::schreibe(
            ordner.filePath("diskutil"),
            "#!/bin/sh\necho \"$*\" >> '" + aufrufe.toUtf8() +
                "'\nif [ \"$1\" = list ]; then cat <<'ENDE'\n" +
                plistText("<key>WholeDisks</key><array><string>" + disk + "</string></array>\n") +
                "ENDE\nelif [ \"$3\" = / ]; then cat <<'ENDE'\n" +
                plistText("<key>ParentWholeDisk</key><string>disk0</string>\n") +
                "ENDE\nelse cat <<'ENDE'\n" + info + "ENDE\nfi\n",
            0755);
        // Both variables must be set before the first Kern::medien call, which is to run the
        // scripts in this folder.
        qputenv("TORVIFLASH_SYSTEM", QFile::encodeName(ordner.path()));
        qputenv("TORVIFLASH_ABBILD", QFile::encodeName(bild));

        QVERIFY(Kern::medien(4, 128, true).isEmpty());
        // Shows that the empty result came from asking hdiutil, so the missing diskutil log below
        // means something.
        QVERIFY(QFile::exists(ordner.filePath("hdiutil.txt")));
        QVERIFY2(!QFile::exists(aufrufe), Testdaten::lies(aufrufe).constData());

        werkzeug(ordner.filePath("hdiutil"), ordner.filePath("hdiutil.txt"), mit);
        const QList<Medium> medien = Kern::medien(4, 128, true);
        QCOMPARE(medien.size(), 1);
        QCOMPARE(medien[0].disk, QString::fromUtf8(disk));
        QCOMPARE(medien[0].name, QStringLiteral("Abbild"));
        QVERIFY(Testdaten::lies(aufrufe).contains("list -plist"));

        // Outside test mode hdiutil is never asked.
        QFile::remove(ordner.filePath("hdiutil.txt"));
        // The result is ignored, as only the log counts. It was deleted just before because the
        // earlier calls had created it.
        Kern::medien(4, 128, false);
        QVERIFY(!QFile::exists(ordner.filePath("hdiutil.txt")));
    }

    // Qt Test runs this after every test function and data row, even after a failed check, so the
    // variables cannot leak into later tests.
    void cleanup() {
        qunsetenv("TORVIFLASH_SYSTEM");
        qunsetenv("TORVIFLASH_ABBILD");
    }

    void testabbildDisksFolgtSymlinks() {
        QTemporaryDir ordner;
        const QString bild = ordner.filePath("karte.img");
        QFile f(bild);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QFile::link(bild, ordner.filePath("verweis.img")));
        // Only loop3 may remain: loop1 belongs to another image, loop3p1 is a partition, and the
        // number 4 is not a device path. The result also drops the "/dev/" prefix.
        const QVariantMap info{
            {"images",
             QVariantList{QVariantMap{{"image-path", ordner.filePath("anderes.img")},
                                      {"system-entities",
                                       QVariantList{QVariantMap{{"dev-entry", "/dev/loop1"}}}}},
                          QVariantMap{{"image-path", bild},
                                      {"system-entities",
                                       QVariantList{QVariantMap{{"dev-entry", "/dev/loop3"}},
                                                    QVariantMap{{"dev-entry", "/dev/loop3p1"}},
                                                    QVariantMap{{"dev-entry", 4}}}}}}}};
        const QSet<QString> erwartet{"loop3"};
        QCOMPARE(Kartenwahl::testabbildDisks(info, bild), erwartet);
        QCOMPARE(Kartenwahl::testabbildDisks(info, ordner.filePath("verweis.img")), erwartet);
        QVERIFY(Kartenwahl::testabbildDisks(info, ordner.filePath("nichts.img")).isEmpty());
        // Text in place of the image list yields an empty set, not an error.
        QVERIFY(Kartenwahl::testabbildDisks({{"images", "x"}}, bild).isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The moc include has
// to follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestKartenwahl)
#include "tst_kartenwahl.moc"
