#include "platform/plattform.h"
#include "tests/support/buendel.h"
#include "tests/support/datenordner.h"
#include "tests/support/httpserver/pruefserver.h"
#include "tests/support/testdaten.h"
#include "update/update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>

#include <sys/mount.h>
#include <unistd.h>

#ifdef TORVI_SHIM_FLUSHFEHLER
#include "tests/support/shims/vorladen.h"
#endif

using Buendel::einhaengungenUnter;
using Buendel::fingerabdruck;
using Buendel::schleifenUnter;
using Testdaten::lies;
using Testdaten::schreibe;

namespace {

const QString APP = QStringLiteral("Torvi Flash.app");
const QByteArray SIGNATURSATZ =
    "FEHLER: Die neue Fassung ist nicht unversehrt (Signatur). Nichts geändert.\n";
const QByteArray PASSTNICHT =
    "FEHLER: Die geladene Fassung passt nicht zur Geräteliste. Nichts geändert.\n";
const QByteArray KEINENEUERE = "FEHLER: Es gibt keine neuere Fassung.\n";

Programmlauf kopiere(const QString& von, const QString& nach) {
    QDir().mkpath(QFileInfo(nach).absolutePath());
    return starte(QStringLiteral("cp"), {"-a", von, nach});
}

using Eingriff = std::function<void(const QString& app, const QString& tmp)>;

} // namespace

Q_DECLARE_METATYPE(Eingriff)

// The self-update end to end: a packaged 1.5.3 bundle in a "Programme" folder
// replaces itself by a packaged, signed 1.5.4 from a device list. Both come
// from this build (without its debug information, which would make every copy
// twenty times larger); the newer one reports 1.5.4 in its Info.plist.
class TestErneuern : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    Buendel::Schluessel schluessel;
    QString alt;    // the installed 1.5.3 bundle, packaged from this build
    QString altDmg; // its disk image (unsigned)
    QString neu;    // the signed 1.5.4 bundle
    QString neuDmg;

    // One run of the installed program's --erneuern in a fresh "Programme"
    // folder and a fresh temporary folder.
    struct Lauf {
        Programmlauf lauf;
        QString programme;
        QString app;
        QString quelle;
        QString temp;
        QString daten;
        QByteArray vorher;
    };

    // Installs the old bundle (unless one is there) and lays out a device
    // list that announces `version` with `dmg` as its image.
    Lauf bereite(const QString& dmg, const QString& version, const QString& programme,
                 const QString& appOrt = {}) {
        Lauf l;
        l.programme = programme;
        l.app = appOrt.isEmpty() ? programme + "/" + APP : appOrt;
        if (!QFileInfo::exists(l.app)) {
            const auto kopie = kopiere(alt, l.app);
            if (!kopie.ok()) qFatal("%s", qPrintable(kopie.meldung()));
        }
        l.vorher = fingerabdruck(l.app);
        l.quelle = tmp.filePath("quelle-" + QString::number(qHash(programme)));
        QDir(l.quelle).removeRecursively();
        const QString bild = l.quelle + "/TorviFlash.dmg";
        if (dmg.isEmpty())
            schreibe(bild, "gibt es nicht");
        else if (!QDir().mkpath(l.quelle) || !QFile::copy(dmg, bild))
            qFatal("%s fehlt", qPrintable(dmg));
        const QJsonObject liste{
            {"format", 1},
            {"geraete", QJsonArray{QJsonObject{{"id", "demo"}, {"art", "sd"}}}},
            {"werkzeug_mac", QJsonObject{{"version", version},
                                         {"datei", "TorviFlash.dmg"},
                                         {"sha256", QString::fromLatin1(Buendel::dateiHash(bild))},
                                         {"groesse", double(QFileInfo(bild).size())}}}};
        schreibe(l.quelle + "/manifest.json", Testdaten::json(liste));
        l.temp = programme + "-temp";
        l.daten = programme + "-daten";
        QDir().mkpath(l.temp);
        QDir().mkpath(l.daten);
        return l;
    }

    static Umgebung umgebung(const Lauf& l, const QString& quelle = {},
                             const QString& system = QString()) {
        return {{"TORVIFLASH_QUELLE", quelle.isEmpty() ? l.quelle : quelle},
                {"TORVIFLASH_ORDNER", l.daten},
                {"TMPDIR", l.temp},
                {"TORVIFLASH_SYSTEM", system}};
    }

    static QString programm(const Lauf& l) { return l.app + "/Contents/MacOS/torviflash"; }

    Lauf erneuere(const QString& dmg, const QString& version, const QString& programme,
                  const QString& appOrt = {}) {
        Lauf l = bereite(dmg, version, programme, appOrt);
        l.lauf = starte(programm(l), {"--erneuern"}, umgebung(l), {}, 300);
        return l;
    }

    // Nothing of the run remains: no mount, no loop device, no mount folder,
    // no staging copy beside the app.
    void nichtsUebrig(const Lauf& l) {
        QCOMPARE(einhaengungenUnter(l.temp), QStringList());
        QCOMPARE(schleifenUnter(l.daten), QStringList());
        QCOMPARE(QDir(l.temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QCOMPARE(QDir(QFileInfo(l.app).absolutePath())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QFileInfo(l.app).fileName()});
    }

    QString neuesAbbild(const QString& name, const Eingriff& eingriff) {
        const QString ordner = tmp.filePath(name);
        const auto kopie = kopiere(neu, ordner + "/" + APP);
        if (!kopie.ok()) qFatal("%s", qPrintable(kopie.meldung()));
        eingriff(ordner + "/" + APP, tmp.path());
        const QString dmg = ordner + ".dmg";
        const auto gepackt = Buendel::packe(ordner + "/" + APP, dmg);
        if (!gepackt.ok()) qFatal("%s", qPrintable(gepackt.meldung()));
        return dmg;
    }

  private slots:
    void initTestCase() {
        if (::geteuid() != 0) QSKIP("Abbilder einhängen braucht root");
        QVERIFY(tmp.isValid());
        schluessel = Buendel::neuesPaar(tmp.path());

        // The newer bundle: this build, reporting 1.5.4 and signed.
        const auto neuPaket =
            starte(QStringLiteral(TORVI_QUELLEN "/scripts/package"), {tmp.filePath("neu")},
                   {{"TORVIFLASH_PRUEFSCHLUESSEL", schluessel.oeffentlich},
                    {"TORVIFLASH_SIGNIERSCHLUESSEL", schluessel.privat},
                    {"TORVI_VERSION", "1.5.4"},
                    {"TORVI_BAU", TORVI_BAUORDNER},
                    {"TORVI_OHNE_BAU", "1"},
                    {"TORVI_OHNE_DEBUGINFO", "1"}},
                   {}, 600);
        QVERIFY2(neuPaket.ok(), qPrintable(neuPaket.meldung()));
        neu = tmp.filePath("neu/" + APP);
        neuDmg = tmp.filePath("neu/TorviFlash-1.5.4.dmg");
        QVERIFY(QFileInfo::exists(neuDmg));

        // The installed one: this build, packed as it is, trusting the test key.
        const auto altPaket =
            starte(QStringLiteral(TORVI_QUELLEN "/scripts/package"), {tmp.filePath("alt")},
                   {{"TORVIFLASH_PRUEFSCHLUESSEL", schluessel.oeffentlich},
                    {"TORVI_BAU", TORVI_BAUORDNER},
                    {"TORVI_OHNE_BAU", "1"},
                    {"TORVI_OHNE_DEBUGINFO", "1"}},
                   {}, 600);
        QVERIFY2(altPaket.ok(), qPrintable(altPaket.meldung()));
        alt = tmp.filePath("alt/" + APP);
        altDmg = tmp.filePath("alt/TorviFlash-1.5.3.dmg");
        QVERIFY(QFileInfo::exists(altDmg));
    }

    void erneuertUndStartetNeu() {
        const Lauf l = erneuere(neuDmg, "1.5.4", tmp.filePath("gut/Programme"));
        QCOMPARE(l.lauf.fehler, QByteArray());
        QCOMPARE(l.lauf.aus, ("ERNEUERT: " + l.app + "\n").toUtf8());
        QCOMPARE(l.lauf.code, 0);
        QCOMPARE(fingerabdruck(l.app), fingerabdruck(neu));
        nichtsUebrig(l);
        const auto info = Kern::plistLesen(lies(l.app + "/Contents/Info.plist"));
        QVERIFY(info);
        QCOMPARE(info->value("CFBundleShortVersionString").toString(), QStringLiteral("1.5.4"));
        // The new program runs (that it knows its version shows below: the
        // same list has nothing newer for it).
        const auto lauf = starte(l.app + "/Contents/MacOS/torviflash",
                                 {"--wlan-vorschau", "Netz", "geheim123"}, {}, {}, 30);
        QCOMPARE(lauf.code, 0);
        QVERIFY2(lauf.aus.startsWith("network:"), lauf.aus.constData());
        // The log names both versions.
        const QString protokoll = QString::fromUtf8(lies(l.daten + "/protokoll.txt"));
        QVERIFY2(
            protokoll.contains("Neue Fassung 1.5.4 wird geladen (laufend: 1.5.3, " + l.app + ")"),
            qPrintable(protokoll));
        QVERIFY(protokoll.contains("Neue Fassung 1.5.4 eingesetzt: " + l.app));

        // Updated once, the same list has nothing newer for it.
        const Lauf wieder = erneuere(neuDmg, "1.5.4", l.programme);
        QCOMPARE(wieder.lauf.aus, KEINENEUERE);
        QCOMPARE(wieder.lauf.code, 1);
    }

    void neustartNachEnde() {
        // A bundle whose program reports where it was started from, with the
        // opener the packaged program carries.
        const QString marke = tmp.filePath("neustart.txt");
        const QString app = tmp.filePath("neustart/" + APP);
        Buendel::kleinesBuendel(app, "1.5.4", marke);
        QVERIFY(QDir().mkpath(app + "/Contents/libexec/torviflash"));
        QVERIFY(QFile::copy(QStringLiteral(TORVI_STANDINS "/open"),
                            app + "/Contents/libexec/torviflash/open"));

        QProcess laeuft;
        laeuft.start(QStringLiteral("sleep"), {"30"});
        QVERIFY(laeuft.waitForStarted());
        const QString skript = Kern::neustartSkript(laeuft.processId(), app);
        QVERIFY(skript.startsWith(QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 0.2; "
                                                 "done; exec ")
                                      .arg(laeuft.processId())));
        QVERIFY(skript.endsWith(" \"$1\""));
        QProcess warten;
        warten.start(QStringLiteral("/bin/sh"), {"-c", skript, "sh", app});
        QVERIFY(warten.waitForStarted());
        QTest::qWait(700);
        QVERIFY2(!QFileInfo::exists(marke), "gestartet, bevor das Programm endete");
        laeuft.kill();
        QVERIFY(laeuft.waitForFinished());
        QVERIFY(warten.waitForFinished(5000));
        QCOMPARE(warten.exitCode(), 0);
        QTRY_COMPARE(lies(marke).trimmed(), (app + "/Contents/MacOS/start").toUtf8());
    }

    void keineNeuere_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("1.5.3") << "1.5.3";
        QTest::newRow("1.5") << "1.5";
        QTest::newRow("3-beta") << "3-beta";
    }

    void keineNeuere() {
        QFETCH(QString, version);
        const Lauf l = erneuere(neuDmg, version, tmp.filePath("alt-" + version + "/Programme"));
        QCOMPARE(l.lauf.aus, KEINENEUERE);
        QCOMPARE(l.lauf.code, 1);
        QCOMPARE(fingerabdruck(l.app), l.vorher);
        QVERIFY2(!QFileInfo::exists(l.daten + "/cache") || QDir(l.daten + "/cache").isEmpty(),
                 "etwas geladen");
        nichtsUebrig(l);
    }

    // A version that is more than digits and dots never becomes a path: the
    // staging copy is named after it, and a run that went on with it removed
    // whatever lay where the dots and slashes led.
    void fremdeZeichenInDerFassung_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("Weg hinaus") << "2.0/../../x";
        QTest::newRow("Weg weiter hinaus") << "2./../../../ziel";
        QTest::newRow("Weg hinab") << "2.0/sub";
        QTest::newRow("Zusatz") << "2.0-rc1";
        QTest::newRow("Leerzeichen") << "2.0 ";
        QTest::newRow("Zeilenende") << "2.0\n";
        QTest::newRow("fremde Ziffer") << QString::fromUtf8("٢.٠");
    }

    void fremdeZeichenInDerFassung() {
        QFETCH(QString, version);
        const QString programme =
            tmp.filePath("fremd-" + QString::number(qHash(version)) + "/Programme");
        // Where a copy named after the version would have gone.
        const QString dorthin =
            QDir::cleanPath(programme + "/.Torvi Flash " + version + ".neu.app");
        const QString koeder = dorthin + "/bleibt.txt";
        schreibe(koeder, "bleibt");

        const Lauf l = erneuere(neuDmg, version, programme);
        QCOMPARE(l.lauf.aus, KEINENEUERE);
        QCOMPARE(l.lauf.code, 1);
        QCOMPARE(lies(koeder), QByteArray("bleibt"));
        QCOMPARE(fingerabdruck(l.app), l.vorher);
        QVERIFY2(!QFileInfo::exists(l.daten + "/cache") || QDir(l.daten + "/cache").isEmpty(),
                 "etwas geladen");
        QCOMPARE(einhaengungenUnter(l.temp), QStringList());
        QCOMPARE(QDir(l.temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // The running version is what the bundle's Info.plist reports; without a
    // usable one the built-in 1.5.3.
    void laufendeFassung_data() {
        QTest::addColumn<QByteArray>("eintrag");
        QTest::addColumn<QString>("angeboten");
        QTest::addColumn<QString>("laufend"); // empty: nothing newer
        QTest::newRow("1.6 im Paket, 1.5.4 angeboten") << QByteArray("1.6") << "1.5.4"
                                                       << "";
        QTest::newRow("1.6 im Paket, 1.6.1 angeboten") << QByteArray("1.6") << "1.6.1"
                                                       << "1.6";
        QTest::newRow("ohne Fassung im Paket") << QByteArray() << "1.5.4"
                                               << "1.5.3";
        QTest::newRow("Unsinn im Paket") << QByteArray("1.9/../x") << "1.5.4"
                                         << "1.5.3";
    }

    void laufendeFassung() {
        QFETCH(QByteArray, eintrag);
        QFETCH(QString, angeboten);
        QFETCH(QString, laufend);
        const QString programme =
            tmp.filePath("laufend-" + QString::number(qHash(eintrag + angeboten)) + "/Programme");
        QVERIFY(kopiere(alt, programme + "/" + APP).ok());
        const QString plist = programme + "/" + APP + "/Contents/Info.plist";
        QByteArray text = lies(plist);
        const QByteArray alteZeile =
            "<key>CFBundleShortVersionString</key>\n\t<string>1.5.3</string>";
        QVERIFY(text.contains(alteZeile));
        text.replace(alteZeile, eintrag.isEmpty() ? QByteArray()
                                                  : "<key>CFBundleShortVersionString</key>\n\t"
                                                    "<string>" +
                                                        eintrag + "</string>");
        schreibe(plist, text);

        // An image that does not open: the run ends right after it says
        // which version it runs.
        const Lauf l = erneuere(QString(), angeboten, programme);
        QCOMPARE(l.lauf.code, 1);
        if (laufend.isEmpty()) {
            QCOMPARE(l.lauf.aus, KEINENEUERE);
            return;
        }
        QVERIFY2(l.lauf.aus.startsWith("FEHLER: Die neue Fassung lässt sich nicht öffnen."),
                 l.lauf.aus.constData());
        const QString protokoll = QString::fromUtf8(lies(l.daten + "/protokoll.txt"));
        QVERIFY2(protokoll.contains(QStringLiteral("Neue Fassung %1 wird geladen (laufend: %2, ")
                                        .arg(angeboten, laufend)),
                 qPrintable(protokoll));
    }

    void andereFassungImAbbild() {
        // The image holds 1.5.3 while the list announces 1.5.4.
        const Lauf l = erneuere(altDmg, "1.5.4", tmp.filePath("falsch/Programme"));
        QCOMPARE(l.lauf.aus, PASSTNICHT);
        QCOMPARE(l.lauf.code, 1);
        QCOMPARE(fingerabdruck(l.app), l.vorher);
        nichtsUebrig(l);
    }

    void verfaelscht_data() {
        QTest::addColumn<Eingriff>("eingriff");
        QTest::newRow("ein Byte geändert") << Eingriff([](const QString& app, const QString&) {
            const QString ditto = app + "/Contents/libexec/torviflash/ditto";
            const QByteArray umgedreht(1, char(~lies(ditto, 4096, 1).at(0)));
            QVERIFY(Testdaten::schreibeAn(ditto, 4096, umgedreht));
        });
        QTest::newRow("Datei dazu") << Eingriff([](const QString& app, const QString&) {
            schreibe(app + "/Contents/MacOS/zusatz", "#!/bin/sh\n", 0755);
        });
        QTest::newRow("Datei fehlt") << Eingriff([](const QString& app, const QString&) {
            QVERIFY(QFile::remove(app + "/Contents/libexec/torviflash/ioreg"));
        });
        QTest::newRow("fremder Schlüssel") << Eingriff([](const QString& app, const QString& t) {
            QVERIFY(QDir().mkpath(t + "/fremd"));
            const auto fremd = Buendel::neuesPaar(t + "/fremd");
            QVERIFY(Buendel::signiere(app, fremd.privat).ok());
        });
        QTest::newRow("eigener Schlüssel im Paket")
            << Eingriff([](const QString& app, const QString& t) {
                   // A bundle that brings its own trusted key must not be believed.
                   QVERIFY(QDir().mkpath(t + "/eigen"));
                   const auto eigen = Buendel::neuesPaar(t + "/eigen");
                   QFile::remove(app + "/Contents/Resources/pruefschluessel.pem");
                   QVERIFY(QFile::copy(eigen.oeffentlich,
                                       app + "/Contents/Resources/pruefschluessel.pem"));
                   QVERIFY(Buendel::signiere(app, eigen.privat).ok());
               });
        QTest::newRow("unsigniert") << Eingriff([](const QString& app, const QString&) {
            QVERIFY(QDir(app + "/Contents/_CodeSignature").removeRecursively());
        });
        QTest::newRow("Verweiskette hinaus, signiert")
            << Eingriff([](const QString& app, const QString& t) {
                   // Each link alone stays inside; followed, the second leaves.
                   QVERIFY(QFile::link("..", app + "/Contents/MacOS/oben"));
                   QVERIFY(QFile::link("oben/../../draussen", app + "/Contents/MacOS/weg"));
                   QVERIFY(Buendel::signiere(app, t + "/signierschluessel.pem").ok());
               });
    }

    void verfaelscht() {
        QFETCH(Eingriff, eingriff);
        const QString name = QString::fromUtf8(QTest::currentDataTag()).replace(' ', '-');
        const QString dmg = neuesAbbild("verfaelscht-" + name, eingriff);
        const Lauf l = erneuere(dmg, "1.5.4", tmp.filePath("v-" + name + "/Programme"));
        QCOMPARE(l.lauf.aus, SIGNATURSATZ);
        QCOMPARE(l.lauf.code, 1);
        QCOMPARE(fingerabdruck(l.app), l.vorher);
        nichtsUebrig(l);
    }

    // SIGINT or SIGTERM in the middle of the update cancels it as the app's
    // cancel does: the tool that runs is ended, the image detached, the
    // partial copy removed. Each step is held by a server or a tool that never
    // goes on, so the signal lands there for sure.
    void abbruch_data() {
        QTest::addColumn<QString>("schritt");
        QTest::addColumn<int>("signal");
        QTest::newRow("beim Laden, SIGINT") << "laden" << SIGINT;
        QTest::newRow("beim Einhängen, SIGTERM") << "hdiutil" << SIGTERM;
        QTest::newRow("beim Kopieren, SIGINT") << "ditto" << SIGINT;
        QTest::newRow("beim Kopieren, SIGTERM") << "ditto" << SIGTERM;
        QTest::newRow("beim Prüfen, SIGTERM") << "codesign" << SIGTERM;
    }

    void abbruch() {
        QFETCH(QString, schritt);
        QFETCH(int, signal);
        const Lauf l =
            bereite(neuDmg, "1.5.4",
                    tmp.filePath("abbruch-" + schritt + QString::number(signal) + "/Programme"));
        const QString marke = l.programme + "-marke";
        Pruefserver server;
        QString quelle, system;
        if (schritt == "laden") {
            server.datei("manifest.json", lies(l.quelle + "/manifest.json"));
            server.datei("TorviFlash.dmg", lies(l.quelle + "/TorviFlash.dmg"));
            server.stoerung("TorviFlash.dmg", Pruefserver::fehler(Pruefserver::Art::Haengen));
            quelle = server.basis();
        } else {
            system = Buendel::haltendeWerkzeuge(l.app, l.programme + "-werkzeuge", schritt, marke);
        }

        QProcess p;
        p.setProcessEnvironment(umgebungMit(umgebung(l, quelle, system)));
        p.start(programm(l), {"--erneuern"});
        QVERIFY(p.waitForStarted());
        const auto aufraeumen = qScopeGuard([&] {
            if (p.state() != QProcess::NotRunning) p.kill();
            p.waitForFinished();
        });
        qint64 gehalten = 0;
        if (schritt == "laden") {
            QTRY_VERIFY_WITH_TIMEOUT(
                std::any_of(server.anfragen().cbegin(), server.anfragen().cend(),
                            [](const auto& a) { return a.pfad == "TorviFlash.dmg"; }),
                120000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT((gehalten = Buendel::markierterProzess(marke)) > 0, 120000);
            if (schritt != "hdiutil")
                QVERIFY(QFileInfo::exists(l.programme + "/.Torvi Flash 1.5.4.neu.app"));
            QCOMPARE(einhaengungenUnter(l.temp).size(), 1);
        }

        QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.readAllStandardOutput(), QByteArray("FEHLER: Abgebrochen.\n"));
        QCOMPARE(p.readAllStandardError(), QByteArray());
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(fingerabdruck(l.app), l.vorher);
        nichtsUebrig(l);
        // The held tool was ended, not left behind.
        QTRY_VERIFY(!Buendel::lebt(gehalten));
    }

    // A run that was killed outright (SIGKILL, a crash, power) could not
    // clean up; the next run detaches what it left mounted and removes its
    // partial copy before it starts.
    void nachAbgewuergtemLauf() {
        const Lauf erster = bereite(neuDmg, "1.5.4", tmp.filePath("abgewuergt/Programme"));
        const QString marke = erster.programme + "-marke";
        QProcess p;
        p.setProcessEnvironment(umgebungMit(
            umgebung(erster, {},
                     Buendel::haltendeWerkzeuge(erster.app, erster.programme + "-werkzeuge",
                                                "ditto", marke))));
        p.start(programm(erster), {"--erneuern"});
        QVERIFY(p.waitForStarted());
        qint64 gehalten = 0;
        QTRY_VERIFY_WITH_TIMEOUT((gehalten = Buendel::markierterProzess(marke)) > 0, 120000);
        p.kill();
        QVERIFY(p.waitForFinished());
        ::kill(pid_t(gehalten), SIGKILL);
        QTRY_VERIFY(!Buendel::lebt(gehalten));
        QCOMPARE(einhaengungenUnter(erster.temp).size(), 1);
        QVERIFY(QFileInfo::exists(erster.programme + "/.Torvi Flash 1.5.4.neu.app"));

        const Lauf l = erneuere(neuDmg, "1.5.4", erster.programme);
        QCOMPARE(l.lauf.aus, ("ERNEUERT: " + l.app + "\n").toUtf8());
        QCOMPARE(l.lauf.code, 0);
        QCOMPARE(fingerabdruck(l.app), fingerabdruck(neu));
        nichtsUebrig(l);
        const QString protokoll = QString::fromUtf8(lies(l.daten + "/protokoll.txt"));
        QVERIFY2(protokoll.contains("Ein Abbild einer abgebrochenen Aktualisierung wird "
                                    "ausgehängt: " +
                                    l.temp + "/torviflash-"),
                 qPrintable(protokoll));
    }

    void schlechtesAbbild_data() {
        QTest::addColumn<QString>("art");
        QTest::addColumn<QByteArray>("ausgabe");
        QTest::newRow("keine Abbilddatei")
            << "text" << QByteArray("FEHLER: Die neue Fassung lässt sich nicht öffnen. ");
        QTest::newRow("abgeschnitten")
            << "halb" << QByteArray("FEHLER: Die neue Fassung lässt sich nicht öffnen. ");
        QTest::newRow("ohne Torvi Flash.app") << "anders" << PASSTNICHT;
        QTest::newRow("Info.plist fehlt") << "ohneplist" << PASSTNICHT;
        QTest::newRow("Info.plist binär") << "binaer" << PASSTNICHT;
        QTest::newRow("Info.plist unlesbar") << "muell" << PASSTNICHT;
    }

    void schlechtesAbbild() {
        QFETCH(QString, art);
        QFETCH(QByteArray, ausgabe);
        QString dmg = tmp.filePath("schlecht-" + art + ".dmg");
        if (art == "text") {
            schreibe(dmg, "Dies ist keine Abbilddatei.\n");
        } else if (art == "halb") {
            const QByteArray ganz = lies(neuDmg);
            schreibe(dmg, ganz.left(ganz.size() / 2));
        } else if (art == "anders") {
            const QString ordner = tmp.filePath("anders/Anderes.app");
            QVERIFY(kopiere(neu, ordner).ok());
            QVERIFY(Buendel::packe(ordner, dmg).ok());
        } else {
            dmg = neuesAbbild("plist-" + art, [art](const QString& app, const QString&) {
                const QString plist = app + "/Contents/Info.plist";
                if (art == "ohneplist") QVERIFY(QFile::remove(plist));
                if (art == "binaer") schreibe(plist, Testdaten::zufall(3000));
                if (art == "muell") schreibe(plist, "<plist><dict><key>Version");
            });
        }
        const Lauf l = erneuere(dmg, "1.5.4", tmp.filePath("s-" + art + "/Programme"));
        QVERIFY2(l.lauf.aus.startsWith(ausgabe), l.lauf.aus.constData());
        QVERIFY(l.lauf.aus.endsWith(".\n") && l.lauf.aus.count('\n') == 1);
        QCOMPARE(l.lauf.code, 1);
        QCOMPARE(fingerabdruck(l.app), l.vorher);
        nichtsUebrig(l);
    }

    // A disk that will not make the update durable: after a power cut the
    // app must be the old or the whole new one. A copy that cannot be flushed
    // never takes the app's name; after a swap whose folder cannot be flushed
    // the new app stays in place and the old one beside it, since a power cut
    // may still undo the swap.
    void flushVerweigert_data() {
        QTest::addColumn<bool>("nachTausch");
        QTest::newRow("Kopie") << false;
        QTest::newRow("Ordner nach dem Tausch") << true;
    }

    void flushVerweigert() {
#ifndef TORVI_SHIM_FLUSHFEHLER
        QSKIP("Die LD_PRELOAD-Attrappen gibt es nur unter Linux.");
#else
        QFETCH(bool, nachTausch);
        Lauf l = bereite(neuDmg, "1.5.4",
                         tmp.filePath(QStringLiteral("flush%1/Programme").arg(nachTausch)));
        const QString programme = QFileInfo(l.programme).canonicalFilePath();
        const QString kopie = programme + "/.Torvi Flash 1.5.4.neu.app";
        const QString verweigert = nachTausch ? programme : kopie + "/Contents/Info.plist";
        l.lauf = starte(programm(l), {"--erneuern"},
                        umgebung(l) + mitShim(TORVI_SHIM_FLUSHFEHLER, verweigert, 0), {}, 300);
        const QString grund = Plattform::fehlertext(EIO);
        QCOMPARE(QString::fromUtf8(l.lauf.aus),
                 nachTausch ? "FEHLER: Die neue Fassung ist eingesetzt, aber der Datenträger des "
                              "Macs meldet beim Sichern einen Fehler (" +
                                  grund +
                                  "). Bitte den Datenträger prüfen und die App danach neu "
                                  "starten.\n"
                            : "FEHLER: Die neue Fassung lässt sich auf dem Mac nicht dauerhaft "
                              "speichern (" +
                                  grund +
                                  "). Nichts geändert. Bitte den Datenträger des Macs prüfen und "
                                  "noch einmal aktualisieren.\n");
        QCOMPARE(l.lauf.fehler, QByteArray());
        QCOMPARE(l.lauf.code, 1);
        if (!nachTausch) {
            QCOMPARE(fingerabdruck(l.app), l.vorher);
            nichtsUebrig(l);
            return;
        }
        QCOMPARE(fingerabdruck(l.app), fingerabdruck(neu));
        QCOMPARE(fingerabdruck(kopie), l.vorher);
        QCOMPARE(einhaengungenUnter(l.temp), QStringList());
        QCOMPARE(schleifenUnter(l.daten), QStringList());
#endif
    }

    void nichtErsetzbar() {
        // Translocated by macOS: nothing is loaded.
        const QString versetzt = tmp.filePath("AppTranslocation/A1B2/d/" + APP);
        const Lauf l = erneuere(neuDmg, "1.5.4", tmp.filePath("versetzt/Programme"), versetzt);
        QCOMPARE(l.lauf.aus,
                 QByteArray("FEHLER: Die App läuft noch aus der heruntergeladenen Datei. Bitte "
                            "„Torvi Flash“ in den Ordner „Programme“ ziehen, von dort starten "
                            "und dann aktualisieren.\n"));
        QCOMPARE(l.lauf.code, 1);
        QVERIFY(!QFileInfo::exists(l.daten + "/cache") || QDir(l.daten + "/cache").isEmpty());

        // Not a bundle at all: the program of the build tree.
        const auto blank = starte(QStringLiteral(TORVI_PROGRAMM), {"--erneuern"},
                                  {{"TORVIFLASH_QUELLE", l.quelle}});
        QCOMPARE(blank.aus, QByteArray("FEHLER: Das Werkzeug läuft nicht als App.\n"));
        QCOMPARE(blank.code, 1);
    }

    void ohneSchreibrechte() {
        // Root may write everywhere but on a read-only file system.
        const QString programme = tmp.filePath("nurlesen/Programme");
        QVERIFY(QDir().mkpath(programme));
        QVERIFY(::mount("tmpfs", programme.toUtf8().constData(), "tmpfs", 0, "size=256m") == 0);
        const auto aufraeumen =
            qScopeGuard([&] { ::umount2(programme.toUtf8().constData(), MNT_DETACH); });
        QVERIFY(kopiere(alt, programme + "/" + APP).ok());
        QVERIFY(::mount("tmpfs", programme.toUtf8().constData(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                        nullptr) == 0);
        const Lauf l = erneuere(neuDmg, "1.5.4", programme);
        QCOMPARE(l.lauf.aus, ("FEHLER: Keine Schreibrechte auf „" + programme +
                              "“. Bitte die neue Fassung aus dem Dashboard laden („Plexon "
                              "hinzufügen“).\n")
                                 .toUtf8());
        QCOMPARE(l.lauf.code, 1);
        QCOMPARE(fingerabdruck(l.app), l.vorher);
    }
};

QTEST_GUILESS_MAIN(TestErneuern)
#include "tst_erneuern.moc"
