#include "core/core.h"
#include "tests/support/buendel.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include <unistd.h>

using Testdaten::lies;
using Testdaten::schreibe;

namespace {

using Eingriff = std::function<void(const QString& app, const QString& tmp)>;

QString ersatzPfad(const QString& name) {
    return QStringLiteral(TORVI_STANDINS "/") + name;
}

} // namespace

Q_DECLARE_METATYPE(Eingriff)

// codesign, hdiutil attach/detach and open: the tools of the self-update.
class TestBuendel : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    Buendel::Schluessel schluessel;
    QString codesign; // a copy beside the throwaway trusted key, as in a bundle

    Programmlauf pruefe(const QString& app) {
        return starte(codesign, {"--verify", "--strict", app}, {}, {}, 60);
    }

  private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        schluessel = Buendel::neuesPaar(tmp.path());
        // The stand-in trusts Resources/pruefschluessel.pem beside its libexec/.
        const QString praefix = tmp.filePath("installiert");
        QVERIFY(QDir().mkpath(praefix + "/libexec/torviflash"));
        QVERIFY(QDir().mkpath(praefix + "/Resources"));
        codesign = praefix + "/libexec/torviflash/codesign";
        QVERIFY(QFile::copy(ersatzPfad("codesign"), codesign));
        QVERIFY(QFile::copy(schluessel.oeffentlich, praefix + "/Resources/pruefschluessel.pem"));
    }

    void signaturGilt() {
        const QString app = tmp.filePath("gut/Torvi Flash.app");
        Buendel::kleinesBuendel(app, "1.5.4");
        const auto signiert = Buendel::signiere(app, schluessel.privat);
        QVERIFY2(signiert.ok(), qPrintable(signiert.meldung()));
        const auto lauf = pruefe(app);
        QVERIFY2(lauf.ok(), lauf.fehler.constData());
        QCOMPARE(lauf.fehler, QByteArray());
        // A relative path and "." name the same bundle.
        QCOMPARE(starte(QStringLiteral("/bin/sh"),
                        {"-c", "cd \"$1\" && \"$2\" --verify --strict .", "sh", app, codesign})
                     .code,
                 0);
    }

    void verweiskettenImPaket() {
        // A framework's links, and a link that passes the bundle's own folder
        // on its way back in.
        const QString app = tmp.filePath("ketten/Torvi Flash.app");
        Buendel::kleinesBuendel(app, "1.5.4");
        const QString rahmen = app + "/Contents/Frameworks/Q.framework";
        schreibe(rahmen + "/Versions/A/Q", "bibliothek");
        QVERIFY(QFile::link("A", rahmen + "/Versions/Current"));
        QVERIFY(QFile::link("Versions/Current/Q", rahmen + "/Q"));
        QVERIFY(QFile::link("../Frameworks/Q.framework/Q", app + "/Contents/MacOS/q"));
        QVERIFY(QFile::link("../../Contents/Resources/daten.bin", app + "/Contents/MacOS/zurueck"));
        QVERIFY(Buendel::signiere(app, schluessel.privat).ok());
        const auto lauf = pruefe(app);
        QVERIFY2(lauf.ok(), lauf.fehler.constData());
    }

    void verfaelschtesBuendel_data() {
        QTest::addColumn<Eingriff>("eingriff");
        QTest::newRow("ein Byte geändert") << Eingriff([](const QString& app, const QString&) {
            const QString daten = app + "/Contents/Resources/daten.bin";
            const QByteArray umgedreht(1, char(~lies(daten, 5000, 1).at(0)));
            QVERIFY(Testdaten::schreibeAn(daten, 5000, umgedreht));
        });
        QTest::newRow("Datei dazu") << Eingriff([](const QString& app, const QString&) {
            schreibe(app + "/Contents/MacOS/zusatz", "#!/bin/sh\n", 0755);
        });
        QTest::newRow("Datei fehlt") << Eingriff([](const QString& app, const QString&) {
            QVERIFY(QFile::remove(app + "/Contents/Resources/daten.bin"));
        });
        QTest::newRow("leerer Ordner dazu") << Eingriff([](const QString& app, const QString&) {
            QVERIFY(QDir().mkpath(app + "/Contents/Plugins"));
        });
        QTest::newRow("Rechte geändert") << Eingriff([](const QString& app, const QString&) {
            QVERIFY(QFile::setPermissions(app + "/Contents/Resources/daten.bin",
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        });
        QTest::newRow("Verweis umgelenkt") << Eingriff([](const QString& app, const QString&) {
            QVERIFY(QFile::remove(app + "/Contents/MacOS/daten"));
            QVERIFY(QFile::link("../Info.plist", app + "/Contents/MacOS/daten"));
        });
        QTest::newRow("Datei neben Contents")
            << Eingriff([](const QString& app, const QString&) { schreibe(app + "/boese", "x"); });
        QTest::newRow("Verzeichnis neu geschrieben, nicht signiert")
            << Eingriff([](const QString& app, const QString&) {
                   const QString liste = app + "/Contents/_CodeSignature/verzeichnis";
                   QByteArray text = lies(liste);
                   text.replace("daten.bin", "daten.bim");
                   schreibe(liste, text);
               });
        QTest::newRow("Signatur fehlt") << Eingriff([](const QString& app, const QString&) {
            QVERIFY(QFile::remove(app + "/Contents/_CodeSignature/signatur"));
        });
        QTest::newRow("fremder Schlüssel") << Eingriff([](const QString& app, const QString& t) {
            QVERIFY(QDir().mkpath(t + "/fremd"));
            const auto fremd = Buendel::neuesPaar(t + "/fremd");
            QVERIFY(Buendel::signiere(app, fremd.privat).ok());
        });
        QTest::newRow("Verweis hinaus, signiert")
            << Eingriff([](const QString& app, const QString& t) {
                   QVERIFY(QFile::link("../../../draussen", app + "/Contents/MacOS/weg"));
                   schreibe(t + "/draussen", "x");
                   QVERIFY(Buendel::signiere(app, t + "/signierschluessel.pem").ok());
               });
        QTest::newRow("Verweiskette hinaus, signiert")
            << Eingriff([](const QString& app, const QString& t) {
                   // Each link alone stays inside; followed, the second leaves.
                   QVERIFY(QFile::link("..", app + "/Contents/MacOS/oben"));
                   QVERIFY(QFile::link("oben/../../draussen", app + "/Contents/MacOS/weg"));
                   schreibe(t + "/draussen", "x");
                   QVERIFY(Buendel::signiere(app, t + "/signierschluessel.pem").ok());
               });
        QTest::newRow("Verweise im Kreis, signiert")
            << Eingriff([](const QString& app, const QString& t) {
                   QVERIFY(QFile::link("zwei", app + "/Contents/MacOS/eins"));
                   QVERIFY(QFile::link("eins", app + "/Contents/MacOS/zwei"));
                   QVERIFY(Buendel::signiere(app, t + "/signierschluessel.pem").ok());
               });
        QTest::newRow("absoluter Verweis, signiert")
            << Eingriff([](const QString& app, const QString& t) {
                   QVERIFY(QFile::link("/etc/passwd", app + "/Contents/MacOS/weg"));
                   QVERIFY(Buendel::signiere(app, t + "/signierschluessel.pem").ok());
               });
    }

    void verfaelschtesBuendel() {
        QFETCH(Eingriff, eingriff);
        QTemporaryDir ort;
        const QString app = ort.filePath("Torvi Flash.app");
        Buendel::kleinesBuendel(app, "1.5.4");
        QVERIFY(Buendel::signiere(app, schluessel.privat).ok());
        eingriff(app, tmp.path());
        if (QTest::currentTestFailed()) return;
        const auto lauf = pruefe(app);
        QCOMPARE(lauf.code, 1);
        QVERIFY2(!lauf.fehler.trimmed().isEmpty(), "ohne Satz auf dem Fehlerkanal");
    }

    void keinBuendel_data() {
        QTest::addColumn<QString>("pfad");
        QTest::newRow("fehlt") << tmp.filePath("gibtsnicht.app");
        QTest::newRow("Datei") << schreibe(tmp.filePath("datei.app"), "x");
    }

    void keinBuendel() {
        QFETCH(QString, pfad);
        const auto lauf = pruefe(pfad);
        QCOMPARE(lauf.code, 1);
        QVERIFY(!lauf.fehler.trimmed().isEmpty());
    }

    void abbildAnUndAb() {
        if (::geteuid() != 0) QSKIP("Schleifengeräte und Einhängen brauchen root");
        const QString app = tmp.filePath("abbild/Torvi Flash.app");
        Buendel::kleinesBuendel(app, "1.5.4");
        const QString dmg = tmp.filePath("TorviFlash-1.5.4.dmg");
        QVERIFY(Buendel::packe(app, dmg).ok());
        const QString ort = tmp.filePath("einhaengen");
        QVERIFY(QDir().mkpath(ort));

        const auto an = starte(ersatzPfad("hdiutil"), {"attach", "-nobrowse", "-readonly",
                                                       "-noautoopen", "-mountpoint", ort, dmg});
        QVERIFY2(an.ok(), qPrintable(an.meldung()));
        const QStringList schleifen = Buendel::schleifenVon(dmg);
        QCOMPARE(schleifen.size(), 1);
        QCOMPARE(Buendel::eingehaengtIn(ort), "/dev/" + schleifen[0]);
        QVERIFY(an.aus.startsWith(("/dev/" + schleifen[0]).toUtf8()));
        QCOMPARE(lies(ort + "/Torvi Flash.app/Contents/Resources/daten.bin"),
                 lies(app + "/Contents/Resources/daten.bin"));
        QCOMPARE(lies("/sys/block/" + schleifen[0] + "/ro").trimmed(), QByteArray("1"));
        QVERIFY(!QFileInfo(ort + "/Torvi Flash.app/Contents").isWritable() ||
                !QFile(ort + "/neu").open(QIODevice::WriteOnly));

        // A file held open: only -force detaches.
        QFile offen(ort + "/Torvi Flash.app/Contents/Info.plist");
        QVERIFY(offen.open(QIODevice::ReadOnly));
        QCOMPARE(starte(ersatzPfad("hdiutil"), {"detach", ort}).code, 1);
        const auto ab = starte(ersatzPfad("hdiutil"), {"detach", "-force", ort});
        QVERIFY2(ab.ok(), qPrintable(ab.meldung()));
        QCOMPARE(Buendel::eingehaengtIn(ort), QString());
        offen.close();
        QTRY_COMPARE(Buendel::schleifenVon(dmg), QStringList());
        QVERIFY(QDir(ort).isEmpty());

        QCOMPARE(starte(ersatzPfad("hdiutil"), {"detach", ort}).code, 1);
    }

    void abloesenGibtGeraetFrei() {
        // As on macOS, a detach that returns has let go of the device.
        if (::geteuid() != 0) QSKIP("Schleifengeräte und Einhängen brauchen root");
        const QString app = tmp.filePath("frei/Torvi Flash.app");
        Buendel::kleinesBuendel(app, "1.5.4");
        const QString dmg = tmp.filePath("frei.dmg");
        QVERIFY(Buendel::packe(app, dmg).ok());
        const QString ort = tmp.filePath("frei-ort");
        QVERIFY(QDir().mkpath(ort));
        for (const char* art : {"detach", "-force"}) {
            QStringList ab{"detach", ort};
            if (QByteArray(art) == "-force") ab.insert(1, "-force");
            QVERIFY(starte(ersatzPfad("hdiutil"), {"attach", "-nobrowse", "-readonly",
                                                   "-noautoopen", "-mountpoint", ort, dmg})
                        .ok());
            QCOMPARE(Buendel::schleifenVon(dmg).size(), 1);
            QVERIFY(starte(ersatzPfad("hdiutil"), ab).ok());
            QCOMPARE(Buendel::schleifenVon(dmg), QStringList());
        }
    }

    void schlechtesAbbild_data() {
        QTest::addColumn<QByteArray>("inhalt");
        QTest::addColumn<QByteArray>("satz");
        QTest::newRow("Text") << QByteArray("kein Abbild\n") << QByteArray("kein Abbild");
        QTest::newRow("leer") << QByteArray() << QByteArray("kein Abbild");
        QTest::newRow("Zip-Datei")
            << QByteArray("PK\x03\x04") + QByteArray(200, 'z') << QByteArray("kein Abbild");
        QTest::newRow("abgeschnitten") << QByteArray() << QByteArray("unvollständig");
    }

    void schlechtesAbbild() {
        if (::geteuid() != 0) QSKIP("Schleifengeräte und Einhängen brauchen root");
        QFETCH(QByteArray, inhalt);
        QFETCH(QByteArray, satz);
        const QString dmg = tmp.filePath("schlecht.dmg");
        if (QByteArray(QTest::currentDataTag()) == "abgeschnitten") {
            const QString app = tmp.filePath("ganz/Torvi Flash.app");
            Buendel::kleinesBuendel(app, "1.5.4");
            QVERIFY(Buendel::packe(app, dmg).ok());
            QVERIFY(QFile::resize(dmg, QFileInfo(dmg).size() / 2));
        } else {
            schreibe(dmg, inhalt);
        }
        const QString ort = tmp.filePath("schlecht-ort");
        QVERIFY(QDir().mkpath(ort));
        const auto an = starte(ersatzPfad("hdiutil"), {"attach", "-nobrowse", "-readonly",
                                                       "-noautoopen", "-mountpoint", ort, dmg});
        QCOMPARE(an.code, 1);
        QVERIFY2(an.fehler.contains(satz), an.fehler.constData());
        QCOMPARE(an.aus, QByteArray());
        QCOMPARE(Buendel::eingehaengtIn(ort), QString());
        QCOMPARE(Buendel::schleifenVon(dmg), QStringList());
        QFile::remove(dmg);
    }

    void oeffnetBuendel() {
        const QString marke = tmp.filePath("gestartet.txt");
        const QString app = tmp.filePath("offen/Torvi Flash.app");
        Buendel::kleinesBuendel(app, "1.5.4", marke);
        const auto lauf = starte(ersatzPfad("open"), {app}, {}, {}, 20);
        QVERIFY2(lauf.ok(), qPrintable(lauf.meldung()));
        QTRY_COMPARE(lies(marke).trimmed(), (app + "/Contents/MacOS/start").toUtf8());
    }

    void oeffnetKeinBuendel_data() {
        QTest::addColumn<QString>("pfad");
        QTest::addColumn<QByteArray>("plist");
        QTest::newRow("ohne Info.plist") << tmp.filePath("leer.app") << QByteArray();
        QTest::newRow("Programm fehlt")
            << tmp.filePath("ohne.app")
            << QByteArray("<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                          "<string>fehlt</string></dict></plist>");
        QTest::newRow("Weg hinaus")
            << tmp.filePath("hinaus.app")
            << QByteArray("<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                          "<string>../../../bin/sh</string></dict></plist>");
    }

    void oeffnetKeinBuendel() {
        QFETCH(QString, pfad);
        QFETCH(QByteArray, plist);
        QVERIFY(QDir().mkpath(pfad + "/Contents/MacOS"));
        if (!plist.isEmpty()) schreibe(pfad + "/Contents/Info.plist", plist);
        const auto lauf = starte(ersatzPfad("open"), {pfad}, {}, {}, 20);
        QCOMPARE(lauf.code, 1);
        QVERIFY(lauf.fehler.contains("kein App-Paket"));
    }
};

QTEST_GUILESS_MAIN(TestBuendel)
#include "tst_buendel.moc"
