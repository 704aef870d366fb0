#include "core/core.h"
#include "tests/platform/ersatzlauf.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/karten/zweitgeraet.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using Testdaten::lies;

namespace {

QVariantMap eintragVon(const QVariantMap& liste, const QString& disk) {
    for (const QVariant& e : liste.value(QStringLiteral("AllDisksAndPartitions")).toList())
        if (e.toMap().value(QStringLiteral("DeviceIdentifier")) == disk) return e.toMap();
    return {};
}

// The disks of `kandidaten` that a listing names, as often as it names them.
QStringList genannte(const QStringList& liste, const QStringList& kandidaten) {
    QStringList genannt;
    for (const QString& d : liste)
        if (kandidaten.contains(d)) genannt << d;
    genannt.sort();
    return genannt;
}

bool eingehaengt(const QString& ort) {
    return lies(QStringLiteral("/proc/self/mountinfo"))
        .contains(" " + QFile::encodeName(ort) + " ");
}

} // namespace

Q_DECLARE_METATYPE(Partition)

// diskutil and hdiutil against real loop devices.
class TestDiskutil : public QObject {
    Q_OBJECT

  private slots:
    void listeZeigtKarteMitVolumes() {
        TESTKARTE(k, {.teile = boxKarte()});
        const QVariantMap liste = plist("diskutil", {"list", "-plist"});
        const QStringList ganze = liste.value("WholeDisks").toStringList();
        QVERIFY2(ganze.contains(k.disk()), qPrintable(ganze.join(' ')));
        const auto leer = [](const QString& d) {
            return d.startsWith("loop") &&
                   !QFileInfo::exists("/sys/block/" + d + "/loop/backing_file");
        };
        QStringList leerGesehen;
        for (const QString& d : ganze) {
            QVERIFY2(!d.startsWith("zram") && !d.startsWith("ram"), qPrintable(d));
            if (leer(d)) leerGesehen << d;
        }
        // A test running alongside may take its card out after the listing:
        // a device empty now must be gone from the next one.
        if (!leerGesehen.isEmpty()) {
            const QStringList danach =
                plist("diskutil", {"list", "-plist"}).value("WholeDisks").toStringList();
            for (const QString& d : leerGesehen)
                QVERIFY2(!danach.contains(d) || !leer(d), qPrintable(d + " ist leer"));
        }
        const QVariantList teile = eintragVon(liste, k.disk()).value("Partitions").toList();
        QCOMPARE(teile.size(), 2);
        QCOMPARE(teile[0].toMap().value("DeviceIdentifier"), QVariant(k.disk() + "s1"));
        QCOMPARE(teile[0].toMap().value("VolumeName"), QVariant("boot"));
        QCOMPARE(teile[1].toMap().value("DeviceIdentifier"), QVariant(k.disk() + "s2"));
        QCOMPARE(teile[1].toMap().value("VolumeName"), QVariant("rootfs"));
        QVERIFY(liste.value("AllDisks").toStringList().contains(k.disk() + "s2"));
    }

    void infoDerKarte() {
        TESTKARTE(k, {.teile = boxKarte()});
        const QVariantMap ganz = info(k.geraet());
        const QList<std::pair<QString, QVariant>> erwartet = {
            {"DeviceIdentifier", k.disk()},
            {"ParentWholeDisk", k.disk()},
            {"VirtualOrPhysical", "Virtual"},
            {"BusProtocol", "Disk Image"},
            {"WholeDisk", true},
            {"TotalSize", qint64(64) << 20},
            {"Size", qint64(64) << 20},
            {"WritableMedia", true},
            {"RemovableMedia", true},
            {"Internal", false},
            {"MediaName", ""},
            {"IORegistryEntryName", "Disk Image Media"},
            {"DeviceTreePath", "/devices/virtual/block/" + k.disk()},
        };
        for (const auto& [schluessel, wert] : erwartet) {
            const QVariant ist = ganz.value(schluessel);
            QVERIFY2(ist.typeId() == wert.typeId() && ist == wert,
                     qPrintable(schluessel + ": " + ist.toString()));
        }
        // Without "/dev/" the same answer.
        QCOMPARE(info(k.disk()), ganz);

        const QVariantMap boot = info(k.disk() + "s1");
        QCOMPARE(boot.value("ParentWholeDisk"), QVariant(k.disk()));
        QCOMPARE(boot.value("WholeDisk"), QVariant(false));
        QCOMPARE(boot.value("VolumeName"), QVariant("boot"));
        QCOMPARE(boot.value("Size"), QVariant(qint64(16) << 20));
        QCOMPARE(boot.value("MountPoint"), QVariant(""));
        QCOMPARE(info(k.disk() + "s2").value("VolumeName"), QVariant("rootfs"));
    }

    // Labels come straight from the medium: what XML reserves, blanks and
    // umlauts reach the program unchanged, in the list and in the info alike.
    void volumeNamenUnveraendert_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("Zeichen, die XML vorbehält") << "A&B <C> \"D\"";
        QTest::newRow("Umlaute") << "Büro Süd";
        QTest::newRow("Apostroph, Leerzeichen vorn") << " it's";
    }

    void volumeNamenUnveraendert() {
        QFETCH(QString, name);
        TESTKARTE(k, {.teile = {startPartition(), {Partition::Art::Ext4, 17, 0, name, {}}}});
        const QVariantList teile = eintragVon(plist("diskutil", {"list", "-plist"}), k.disk())
                                       .value("Partitions")
                                       .toList();
        QCOMPARE(teile.size(), 2);
        QCOMPARE(teile[1].toMap().value("VolumeName"), QVariant(name));
        QCOMPARE(info(k.disk() + "s2").value("VolumeName"), QVariant(name));
    }

    void einhaengenUndAushaengen() {
        TESTKARTE(k, {.teile = boxKarte()});
        QCOMPARE(ersatz("diskutil", {"mountDisk", k.geraet()}).code, 0);
        const QString ort = info(k.disk() + "s1").value("MountPoint").toString();
        QVERIFY2(QFileInfo::exists(ort + "/cmdline.txt"), qPrintable(ort));
        // A second request changes nothing.
        QCOMPARE(ersatz("diskutil", {"mountDisk", k.geraet()}).code, 0);
        QCOMPARE(info(k.disk() + "s1").value("MountPoint").toString(), ort);
        QCOMPARE(info(k.disk() + "s2").value("MountPoint").toString(),
                 QString()); // Linux stays out

        // What the program writes onto the boot partition reaches the card.
        QFile code(ort + "/torvi-code.txt");
        QVERIFY(code.open(QIODevice::WriteOnly));
        code.write("ABCDEF\n");
        code.close();

        const auto aus = ersatz("diskutil", {"unmountDisk", k.geraet()});
        QCOMPARE(aus.code, 0);
        QVERIFY(!eingehaengt(ort));
        QVERIFY(!QFileInfo::exists(ort));
        QCOMPARE(info(k.disk() + "s1").value("MountPoint"), QVariant(""));
        QCOMPARE(fatDatei(k.datei(), "torvi-code.txt"), QByteArray("ABCDEF\n"));
        // Nothing mounted: unmounting again is fine.
        QCOMPARE(ersatz("diskutil", {"unmountDisk", k.geraet()}).code, 0);
    }

    // A forced unmount cuts the file system loose, then waits for it to let go
    // of the card: only a card nobody holds counts as unmounted.
    void belegtesVolume_data() {
        QTest::addColumn<bool>("fat");
        QTest::addColumn<bool>("schreibend");
        QTest::addColumn<bool>("loslassen"); // the file is closed while the unmount waits
        QTest::addColumn<bool>("abgehaengt");
        QTest::newRow("FAT, Datei offen, wird geschlossen") << true << false << true << true;
        QTest::newRow("FAT, Datei bleibt offen") << true << false << false << true;
        QTest::newRow("ext4 vom Kernel, Datei zum Lesen offen") << false << false << true << true;
        // Detached, it would write into the next image once the file is closed.
        QTest::newRow("ext4 vom Kernel, Datei zum Schreiben offen")
            << false << true << false << false;
    }

    void belegtesVolume() {
        QFETCH(bool, fat);
        QFETCH(bool, schreibend);
        QFETCH(bool, loslassen);
        QFETCH(bool, abgehaengt);
        TESTKARTE(k, {.teile = boxKarte()});
        QTemporaryDir ext4Ort;
        QString ort;
        if (fat) {
            QCOMPARE(ersatz("diskutil", {"mountDisk", k.geraet()}).code, 0);
            ort = info(k.disk() + "s1").value("MountPoint").toString();
        } else {
            info(k.disk() + "s2"); // the kernel learns the partition
            const Programmlauf mount =
                starte("mount", {"-t", "ext4", "/dev/" + k.disk() + "p2", ext4Ort.path()});
            QVERIFY2(mount.ok(), qPrintable(mount.meldung()));
            ort = ext4Ort.path();
            Testdaten::schreibe(ort + "/datei", "x\n");
        }
        QVERIFY(eingehaengt(ort));
        const int offen = ::open(QFile::encodeName(ort + (fat ? "/cmdline.txt" : "/datei")),
                                 (schreibend ? O_WRONLY | O_APPEND : O_RDONLY) | O_CLOEXEC);
        QVERIFY(offen >= 0);

        const auto normal = ersatz("diskutil", {"unmountDisk", k.geraet()});
        QVERIFY(normal.code != 0);
        QVERIFY2(normal.fehler.contains(QFile::encodeName(ort)), normal.fehler.constData());
        QVERIFY(eingehaengt(ort));

        std::thread schliesser;
        if (loslassen)
            schliesser = std::thread([offen] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                ::close(offen);
            });
        const auto erzwungen = ersatz("diskutil", {"unmountDisk", "force", k.geraet()});
        if (schliesser.joinable()) schliesser.join();
        QCOMPARE(erzwungen.code == 0, loslassen);
        QCOMPARE(eingehaengt(ort), !abgehaengt);
        if (!loslassen) {
            QVERIFY2(!erzwungen.fehler.isEmpty(), "ohne Begründung");
            ::close(offen);
            const auto danach = ersatz("diskutil", {"unmountDisk", k.geraet()});
            QVERIFY2(danach.code == 0, danach.fehler.constData());
        }
        QVERIFY(!eingehaengt(ort));
    }

    void auswerfenLoestDieSchleife() {
        TESTKARTE(k, {.teile = boxKarte()});
        QCOMPARE(ersatz("diskutil", {"mountDisk", k.geraet()}).code, 0);
        const QString ort = info(k.disk() + "s1").value("MountPoint").toString();
        {
            QFile offen(ort + "/cmdline.txt");
            QVERIFY(offen.open(QIODevice::ReadOnly));
            QVERIFY(ersatz("diskutil", {"eject", k.geraet()}).code != 0);
            QVERIFY(k.angeschlossen());
        }
        const auto lauf = ersatz("diskutil", {"eject", k.geraet()});
        QVERIFY2(lauf.code == 0, lauf.fehler.constData());
        QVERIFY(!k.angeschlossen());
        QVERIFY(!eingehaengt(ort));
        QVERIFY(!QFileInfo::exists(ort));
        // No partitions stay behind on the free loop device.
        if (!QFileInfo::exists("/sys/block/" + k.disk() + "/loop/backing_file"))
            QCOMPARE(QDir("/sys/block/" + k.disk()).entryList({k.disk() + "p*"}, QDir::Dirs),
                     QStringList());
    }

    void nurLesbarAngehaengt() {
        TESTKARTE(k, {.teile = boxKarte(), .nurLesen = true});
        QCOMPARE(info(k.disk()).value("WritableMedia"), QVariant(false));
        QCOMPARE(info(k.disk() + "s1").value("WritableMedia"), QVariant(false));
        QCOMPARE(ersatz("diskutil", {"mountDisk", k.geraet()}).code, 0);
        const QString ort = info(k.disk() + "s1").value("MountPoint").toString();
        QVERIFY2(lies(ort + "/cmdline.txt").startsWith("console="), qPrintable(ort));
        QFile neu(ort + "/neu.txt");
        QVERIFY(!neu.open(QIODevice::WriteOnly));
        QCOMPARE(ersatz("diskutil", {"unmountDisk", k.geraet()}).code, 0);
    }

    void neueTabelleWirdGefunden_data() {
        QTest::addColumn<QList<Partition>>("teile");
        const auto neu = [](qint64 abMib, qint64 mib) {
            return Partition{Partition::Art::Fat, abMib, mib, "NEU", {{"neu.txt", "neu\n"}}};
        };
        QTest::newRow("eine Partition an anderer Stelle") << QList<Partition>{neu(4, 16)};
        QTest::newRow("drei Partitionen")
            << QList<Partition>{neu(1, 8), {Partition::Art::Roh, 9, 8}, {Partition::Art::Roh, 17}};
    }

    void neueTabelleWirdGefunden() {
        QFETCH(QList<Partition>, teile);
        TESTKARTE(k, {.teile = boxKarte()});
        QCOMPARE(plist("diskutil", {"list", "-plist"}).contains("WholeDisks"), true);
        QVERIFY(QFileInfo::exists("/dev/" + k.disk() + "p2"));

        // An image with another layout, written over the attached disk.
        QTemporaryDir tmp;
        const QString neu = tmp.filePath("neu.img");
        const QString fehler = baueKartenbild(neu, qint64(64) << 20, teile);
        QVERIFY2(fehler.isEmpty(), qPrintable(fehler));
        QVERIFY2(k.ueberschreibe(neu), qPrintable(k.fehler()));

        QCOMPARE(ersatz("diskutil", {"mountDisk", k.geraet()}).code, 0);
        const QVariantMap boot = info(k.disk() + "s1");
        QCOMPARE(boot.value("VolumeName"), QVariant("NEU"));
        QCOMPARE(boot.value("PartitionMapPartitionOffset"), QVariant(teile[0].abMib << 20));
        const QString ort = boot.value("MountPoint").toString();
        QCOMPARE(lies(ort + "/neu.txt"), QByteArray("neu\n"));
        QVERIFY(!QFileInfo::exists(ort + "/cmdline.txt"));
        const QStringList kern =
            QDir("/sys/block/" + k.disk()).entryList({k.disk() + "p*"}, QDir::Dirs);
        QCOMPARE(kern.size(), teile.size());
        QCOMPARE(eintragVon(plist("diskutil", {"list", "-plist"}), k.disk())
                     .value("Partitions")
                     .toList()
                     .size(),
                 teile.size());
        QCOMPARE(ersatz("diskutil", {"unmountDisk", k.geraet()}).code, 0);
    }

    void hdiutilNenntDasAbbild_data() {
        QTest::addColumn<bool>("ueberVerweis");
        QTest::newRow("direkt") << false;
        QTest::newRow("über einen symbolischen Verweis") << true;
    }

    void hdiutilNenntDasAbbild() {
        QFETCH(bool, ueberVerweis);
        TESTKARTE(k, {.teile = boxKarte(), .ueberVerweis = ueberVerweis});

        QVariantMap gefunden;
        for (const QVariant& a : plist("hdiutil", {"info", "-plist"}).value("images").toList())
            for (const QVariant& e : a.toMap().value("system-entities").toList())
                if (e.toMap().value("dev-entry") == "/dev/" + k.disk()) gefunden = a.toMap();
        QCOMPARE(QFileInfo(gefunden.value("image-path").toString()).canonicalFilePath(),
                 QFileInfo(k.datei()).canonicalFilePath());
        QCOMPARE(gefunden.value("writeable"), QVariant(true));
        QStringList eintraege;
        for (const QVariant& e : gefunden.value("system-entities").toList())
            eintraege << e.toMap().value("dev-entry").toString();
        QCOMPARE(eintraege, (QStringList{"/dev/" + k.disk(), "/dev/" + k.disk() + "p1",
                                         "/dev/" + k.disk() + "p2"}));
    }

    // One image behind two loop devices is one card: diskutil and hdiutil
    // name only one device, so the program never offers the card twice: the
    // lower number, unless only the other starts at the image's first byte.
    // The file counts, not its name; a copy is a card of its own. A normal
    // user sees the same, as far as the paths tell him (he may not ask a
    // device which file it holds).
    void einAbbildIstEineKarte_data() {
        QTest::addColumn<QString>("zweite");  // what the second device holds
        QTest::addColumn<qint64>("versatz");  // where in it the second device starts
        QTest::addColumn<bool>("zuerst");     // the second device is attached before the card's
        QTest::addColumn<QString>("gezeigt"); // erste: the lower number; karte: the card's own
        QTest::addColumn<bool>("alsNiemandPruefen");
        QTest::newRow("dieselbe Datei") << "dieselbe" << qint64(0) << false << "erste" << true;
        QTest::newRow("harter Verweis") << "verweis" << qint64(0) << false << "erste" << false;
        QTest::newRow("dieselbe Datei ab 1 MiB")
            << "dieselbe" << qint64(1) << true << "karte" << true;
        QTest::newRow("Kopie") << "kopie" << qint64(0) << false << "beide" << true;
    }

    void einAbbildIstEineKarte() {
        QFETCH(QString, zweite);
        QFETCH(qint64, versatz);
        QFETCH(bool, zuerst);
        QFETCH(QString, gezeigt);
        QFETCH(bool, alsNiemandPruefen);
        TESTKARTE(k, {.bytes = qint64(8) << 20, .fuellung = 'k'});
        QString datei = k.datei();
        if (zweite != "dieselbe") {
            datei = QFileInfo(k.datei()).dir().filePath("zweite.img");
            const bool angelegt = zweite == "verweis"
                                      ? ::link(QFile::encodeName(k.datei()).constData(),
                                               QFile::encodeName(datei).constData()) == 0
                                      : QFile::copy(k.datei(), datei);
            QVERIFY2(angelegt, qPrintable(datei));
        }
        if (zuerst) QVERIFY(k.abziehen());
        const Zweitgeraet s(datei, versatz << 20);
        QVERIFY2(s.bereit(), qPrintable(s.fehler()));
        if (zuerst) QVERIFY2(k.neuEinstecken(), qPrintable(k.fehler()));

        QStringList beide{k.disk(), s.disk()};
        beide.sort();
        const auto nummer = [](const QString& disk) { return disk.mid(4).toInt(); };
        const QString erste = nummer(k.disk()) < nummer(s.disk()) ? k.disk() : s.disk();
        const QStringList erwartet = gezeigt == "beide"   ? beide
                                     : gezeigt == "karte" ? QStringList{k.disk()}
                                                          : QStringList{erste};

        QCOMPARE(genannte(plist("diskutil", {"list", "-plist"}).value("WholeDisks").toStringList(),
                          beide),
                 erwartet);
        QStringList abbilder;
        for (const QVariant& a : plist("hdiutil", {"info", "-plist"}).value("images").toList())
            for (const QVariant& e : a.toMap().value("system-entities").toList())
                abbilder << e.toMap().value("dev-entry").toString().mid(5);
        QCOMPARE(genannte(abbilder, beide), erwartet);
        // Asked by name, the other device still answers.
        QCOMPARE(info(s.disk()).value("ParentWholeDisk"), QVariant(s.disk()));

        if (!alsNiemandPruefen) return;
        const QStringList niemand = alsNiemand();
        if (niemand.isEmpty()) QSKIP("setsid oder setpriv fehlt");
        const auto liste = Kern::prozessRoh(
            niemand.first(),
            niemand.mid(1) + QStringList{TORVI_STANDINS "/diskutil", "list", "-plist"}, 60);
        QCOMPARE(liste.code, 0);
        const auto gelesen = Kern::plistLesen(liste.aus);
        QVERIFY(gelesen);
        QCOMPARE(genannte(gelesen->value("WholeDisks").toStringList(), beide), erwartet);
    }

    void wurzelDatentraeger() {
        QString quelle; // of the file system mounted last on "/"
        QFile tabelle("/proc/self/mountinfo");
        QVERIFY(tabelle.open(QIODevice::ReadOnly));
        for (const QByteArray& zeile : tabelle.readAll().split('\n')) {
            const QList<QByteArray> felder = zeile.split(' ');
            const qsizetype trenner = felder.indexOf("-");
            if (felder.size() > 4 && felder[4] == "/" && trenner > 0 && trenner + 2 < felder.size())
                quelle = QString::fromUtf8(felder[trenner + 2]);
        }
        if (!quelle.startsWith("/dev/"))
            QSKIP(qPrintable("Das System läuft nicht von einem Datenträger (" + quelle + ")"));
        const QVariantMap wurzel = info("/");
        const QString disk = wurzel.value("ParentWholeDisk").toString();
        QVERIFY2(!disk.isEmpty(), qPrintable(wurzel.value("Fehler").toString()));
        QVERIFY2(QFileInfo::exists("/sys/block/" + disk), qPrintable(disk));
        QCOMPARE(wurzel.value("MountPoint"), QVariant("/"));
        // The disk of the running system is listed with its own identity.
        QCOMPARE(info(disk).value("ParentWholeDisk"), QVariant(disk));
    }

    // The disk the system runs from is never unmounted, ejected or mounted;
    // asking about it still works.
    void systemdiskBleibt_data() {
        QTest::addColumn<QStringList>("anfang");
        QTest::newRow("unmountDisk") << QStringList{"unmountDisk"};
        QTest::newRow("unmountDisk force") << QStringList{"unmountDisk", "force"};
        QTest::newRow("eject") << QStringList{"eject"};
        QTest::newRow("mountDisk") << QStringList{"mountDisk"};
    }

    void systemdiskBleibt() {
        QFETCH(QStringList, anfang);
        const QString disk = info("/").value("ParentWholeDisk").toString();
        if (disk.isEmpty()) QSKIP("Das System läuft nicht von einem Datenträger");
        for (const QString& angabe : {"/dev/" + disk, disk}) {
            const auto lauf = ersatz("diskutil", anfang + QStringList{angabe});
            QCOMPARE(lauf.code, 1);
            QCOMPARE(QString::fromUtf8(lauf.fehler.trimmed()),
                     QStringLiteral("„%1“ ist die Platte, von der das System läuft; sie wird "
                                    "weder ein- noch ausgehängt noch ausgeworfen. Bitte die Karte "
                                    "angeben.")
                         .arg(disk));
        }
        QCOMPARE(info(disk).value("ParentWholeDisk"), QVariant(disk));
    }

    // A normal user may not read the card; listing still works, and mounting
    // goes to udisks, whose daemon does not run here.
    void alsNormalerBenutzer() {
        TESTKARTE(k, {.teile = boxKarte()});
        const QStringList niemand = alsNiemand();
        if (niemand.isEmpty()) QSKIP("setsid oder setpriv fehlt");
        info(k.disk()); // the kernel learns the partitions
        const auto diskutil = [&](const QStringList& argumente) {
            return Kern::prozessRoh(
                niemand.first(),
                niemand.mid(1) + QStringList{TORVI_STANDINS "/diskutil"} + argumente, 60);
        };
        const auto liste = diskutil({"list", "-plist"});
        QCOMPARE(liste.code, 0);
        const auto gelesen = Kern::plistLesen(liste.aus);
        QVERIFY(gelesen);
        QVERIFY(gelesen->value("WholeDisks").toStringList().contains(k.disk()));
        QCOMPARE(eintragVon(*gelesen, k.disk()).value("Partitions").toList().size(), 2);

        const auto einhaengen = diskutil({"mountDisk", k.geraet()});
        QVERIFY(einhaengen.code != 0);
        QVERIFY(!einhaengen.fehler.trimmed().isEmpty());
        QCOMPARE(info(k.disk() + "s1").value("MountPoint"), QVariant(""));
    }

    void unbekannteDatentraeger_data() {
        QTest::addColumn<QStringList>("argumente");
        QTest::newRow("info") << QStringList{"info", "-plist", "gibtesnicht"};
        QTest::newRow("info einer fehlenden Partition") << QStringList{"info", "-plist", "loop0s9"};
        QTest::newRow("mountDisk") << QStringList{"mountDisk", "/dev/gibtesnicht"};
        QTest::newRow("unmountDisk") << QStringList{"unmountDisk", "/dev/gibtesnicht"};
        QTest::newRow("unmountDisk force") << QStringList{"unmountDisk", "force", "/dev/nix"};
        QTest::newRow("eject") << QStringList{"eject", "/dev/gibtesnicht"};
        QTest::newRow("Pfad nach draußen") << QStringList{"info", "-plist", "/dev/../etc/passwd"};
        // "." and ".." are folders of the device tree, never disks.
        for (const char* name : {".", "..", "/dev/.", "/dev/..", "./", "../.."}) {
            QTest::newRow(qPrintable(QStringLiteral("eject %1").arg(name)))
                << QStringList{"eject", name};
            QTest::newRow(qPrintable(QStringLiteral("unmountDisk %1").arg(name)))
                << QStringList{"unmountDisk", name};
            QTest::newRow(qPrintable(QStringLiteral("info %1").arg(name)))
                << QStringList{"info", "-plist", name};
        }
    }

    void unbekannteDatentraeger() {
        QFETCH(QStringList, argumente);
        const auto lauf = ersatz("diskutil", argumente);
        QCOMPARE(lauf.code, 1);
        QCOMPARE(lauf.aus, QByteArray());
        QVERIFY2(lauf.fehler.trimmed().endsWith('.') || lauf.fehler.trimmed().endsWith('?'),
                 lauf.fehler.constData());
    }
};

QTEST_GUILESS_MAIN(TestDiskutil)
#include "tst_diskutil.moc"
