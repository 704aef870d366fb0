#include "download/download.h"
#include "tests/support/datenordner.h"
#include "tests/support/freierport.h"
#include "tests/support/httpserver/pruefserver.h"
#include "tests/support/nginx/nginx.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using Testdaten::json;

namespace {

const QString UNERREICHBAR =
    QStringLiteral("Der Update-Server ist nicht erreichbar. Internetverbindung prüfen. (%1)");

QJsonObject guteListe(const QString& name = QStringLiteral("Box")) {
    return {{"format", 1}, {"geraete", QJsonArray{QJsonObject{{"id", "box"}, {"name", name}}}}};
}

// Sets an environment variable for the lifetime of the object.
class GesetzteVariable {
  public:
    GesetzteVariable(const char* variable, const QByteArray& wert)
        : name(variable), vorher(qgetenv(variable)), hatte(qEnvironmentVariableIsSet(variable)) {
        qputenv(name, wert);
    }
    ~GesetzteVariable() {
        if (hatte)
            qputenv(name, vorher);
        else
            qunsetenv(name);
    }

  private:
    const char* name;
    QByteArray vorher;
    bool hatte;
};

} // namespace

// Finding and checking the device list, and resolving the files it names.
class TestGeraeteliste : public QObject {
    Q_OBJECT

    Datenordner ordner;
    Pruefserver server;

  private slots:
    void quellen() {
        {
            GesetzteVariable u("TORVIFLASH_QUELLE", "/srv/liste");
            QCOMPARE(Kern::quellen(), QStringList{"/srv/liste"});
        }
        GesetzteVariable leer("TORVIFLASH_QUELLE", "");
        QCOMPARE(Kern::quellen(), TF_QUELLEN());
        QCOMPARE(Kern::quellen().size(), 3);
        for (const QString& q : Kern::quellen()) {
            QVERIFY(q.startsWith("https://"));
            QVERIFY(q.endsWith("/"));
        }
    }

    void istNetz_data() {
        QTest::addColumn<QString>("adresse");
        QTest::addColumn<bool>("netz");
        QTest::newRow("https") << "https://a.example/flash/" << true;
        QTest::newRow("http") << "http://127.0.0.1:8080/" << true;
        QTest::newRow("Großbuchstaben") << "HTTPS://a.example/" << false;
        QTest::newRow("ftp") << "ftp://a.example/" << false;
        QTest::newRow("Pfad") << "/srv/liste" << false;
        QTest::newRow("leer") << "" << false;
    }

    void istNetz() {
        QFETCH(QString, adresse);
        QTEST(Kern::istNetz(adresse), "netz");
    }

    void bytesLokal() {
        QTemporaryDir tmp;
        const QString pfad = Testdaten::schreibe(tmp.filePath("a.bin"), "inhalt");
        QCOMPARE(Kern::bytes(pfad), QByteArray("inhalt"));
        try {
            Kern::bytes(tmp.filePath("fehlt.bin"));
            QFAIL("keine Ausnahme");
        } catch (const TFFehler&) {
            QFAIL("ein Lesefehler ist der des Systems");
        } catch (const std::exception& e) {
            QCOMPARE(fehlerText(e), QStringLiteral("No such file or directory"));
        }
    }

    // Only the stalling row waits briefly for data; it is the one that tests that wait.
    void bytesNetz_data() {
        QTest::addColumn<QString>("adresse");
        QTest::addColumn<QString>("fehler");
        QTest::addColumn<QByteArray>("inhalt");
        server.datei("da.txt", "hallo");
        server.datei("leer.txt", "");
        Pruefserver::Stoerung um;
        um.art = Pruefserver::Art::Umleiten;
        um.ziel = "da.txt";
        server.stoerung("alt.txt", um);
        server.stoerung("kaputt.txt", Pruefserver::mitStatus(500));
        server.stoerung("haengt.txt", Pruefserver::fehler(Pruefserver::Art::Haengen));
        server.datei("haengt.txt", Testdaten::zufall(1000));
        const QString b = server.basis();
        QTest::newRow("200") << b + "da.txt"
                             << "" << QByteArray("hallo");
        QTest::newRow("leerer Inhalt") << b + "leer.txt"
                                       << "" << QByteArray();
        QTest::newRow("Umleitung folgt") << b + "alt.txt"
                                         << "" << QByteArray("hallo");
        QTest::newRow("404") << b + "fehlt.txt"
                             << "HTTP 404" << QByteArray();
        QTest::newRow("500") << b + "kaputt.txt"
                             << "HTTP 500" << QByteArray();
        QTest::newRow("keine Verbindung")
            << QStringLiteral("http://127.0.0.1:%1/x").arg(freierPort()) << "Connection refused"
            << QByteArray();
        QTest::newRow("wartet zu lange")
            << b + "haengt.txt"
            << "Der Server hat 1 Sekunden lang keine Daten geschickt." << QByteArray();
        QTest::newRow("keine Adresse")
            << "http://exa mple/x"
            << "Die Adresse „http://exa mple/x“ ist keine gültige Internetadresse." << QByteArray();
    }

    void bytesNetz() {
        QFETCH(QString, adresse);
        QFETCH(QString, fehler);
        const bool haengt = adresse.endsWith(QLatin1String("haengt.txt"));
        try {
            const QByteArray inhalt = Kern::bytes(adresse, haengt ? 1 : 60);
            QVERIFY2(fehler.isEmpty(), "Fehler erwartet");
            QTEST(inhalt, "inhalt");
        } catch (const std::exception& e) {
            QCOMPARE(fehlerText(e), fehler);
        }
    }

    void bytesSendetProgrammnamen() {
        server.datei("agent.txt", "x");
        Kern::bytes(server.basis() + "agent.txt");
        const auto anfragen = server.anfragen();
        QCOMPARE(anfragen.last().pfad, QStringLiteral("agent.txt"));
        QCOMPARE(anfragen.last().agent, QByteArray("TorviFlash-Mac/1.5.3"));
    }

    // Each row: what the sources answer, in order ("HTTP n" is a status).
    void laden_data() {
        QTest::addColumn<QList<QByteArray>>("antworten");
        QTest::addColumn<int>("basis"); // index of the source that wins; -1: none
        QTest::addColumn<QString>("fehler");
        const QByteArray gut = json(guteListe());
        const QString leer = QStringLiteral("Die Geräteliste ist leer.");
        const QString format = QStringLiteral(
            "Unbekanntes Format der Geräteliste. Bitte das Flash-Werkzeug neu herunterladen.");
        QTest::newRow("erste 503, zweite gut")
            << QList<QByteArray>{"HTTP 503", gut, gut} << 1 << "";
        QTest::newRow("alle 404") << QList<QByteArray>{"HTTP 404", "HTTP 404", "HTTP 404"} << -1
                                  << UNERREICHBAR.arg("HTTP 404");
        QTest::newRow("Fehler der letzten Quelle")
            << QList<QByteArray>{"HTTP 503", json({{"format", 1}, {"geraete", QJsonArray{}}}),
                                 "HTTP 404"}
            << -1 << UNERREICHBAR.arg("HTTP 404");
        QTest::newRow("erste kaputt, zweite gut") << QList<QByteArray>{"kein json", gut} << 1 << "";
        QTest::newRow("Format 2") << QList<QByteArray>{json(
                                         {{"format", 2}, {"geraete", QJsonArray{1}}})}
                                  << -1 << UNERREICHBAR.arg(format);
        QTest::newRow("Format als Text")
            << QList<QByteArray>{json({{"format", "1"}, {"geraete", QJsonArray{1}}})} << -1
            << UNERREICHBAR.arg(format);
        QTest::newRow("Format als Wahrheitswert")
            << QList<QByteArray>{json({{"format", true}, {"geraete", QJsonArray{1}}})} << -1
            << UNERREICHBAR.arg(format);
        QTest::newRow("leeres Objekt") << QList<QByteArray>{"{}"} << -1 << UNERREICHBAR.arg(format);
        QTest::newRow("geraete leer")
            << QList<QByteArray>{json({{"format", 1}, {"geraete", QJsonArray{}}})} << -1
            << UNERREICHBAR.arg(leer);
        QTest::newRow("geraete ein Objekt")
            << QList<QByteArray>{json({{"format", 1}, {"geraete", QJsonObject{{"a", 1}}}})} << -1
            << UNERREICHBAR.arg(leer);
        QTest::newRow("geraete fehlt")
            << QList<QByteArray>{json({{"format", 1}})} << -1 << UNERREICHBAR.arg(leer);
        QTest::newRow("Liste statt Objekt")
            << QList<QByteArray>{"[1,2]"} << -1 << UNERREICHBAR.arg("Geräteliste unlesbar");
    }

    void laden() {
        QFETCH(QList<QByteArray>, antworten);
        QFETCH(int, basis);
        QFETCH(QString, fehler);
        QStringList quellen;
        const QString lauf = QString::fromLatin1(QTest::currentDataTag()).toUtf8().toHex();
        for (int i = 0; i < antworten.size(); ++i) {
            const QString pfad = QStringLiteral("%1/q%2/").arg(lauf).arg(i);
            if (antworten[i].startsWith("HTTP "))
                server.stoerung(pfad + "manifest.json",
                                Pruefserver::mitStatus(antworten[i].mid(5).toInt()));
            else
                server.datei(pfad + "manifest.json", antworten[i]);
            quellen << server.basis() + pfad;
        }
        try {
            const Kern::Geraeteliste geladen = Geraete::laden(quellen);
            QVERIFY2(basis >= 0, "Fehler erwartet");
            QCOMPARE(geladen.basis, quellen[basis]);
            QCOMPARE(geladen.liste, guteListe());
        } catch (const TFFehler& e) {
            QCOMPARE(e.text, fehler);
        }
        // Sources after the winning one are never asked.
        const int gefragt = int(std::count_if(
            server.anfragen().cbegin(), server.anfragen().cend(),
            [&](const Pruefserver::Anfrage& a) { return a.pfad.startsWith(lauf + "/"); }));
        QCOMPARE(gefragt, basis >= 0 ? basis + 1 : int(antworten.size()));
    }

    // A list that never ends, is too large or comes too slowly is given up
    // with a sentence, not held in memory or waited for without end. Only the
    // slow row has a short time for the whole list, and it would need 40
    // seconds: the others have all the time they need.
    void listeBegrenzt_data() {
        QTest::addColumn<QString>("art");
        QTest::addColumn<QString>("fehler");
        const QString gross =
            UNERREICHBAR.arg("Die Geräteliste ist größer als 8 MB und wird nicht gelesen. Bitte "
                             "die Geräteliste berichtigen lassen.");
        QTest::newRow("endlos") << "endlos" << gross;
        QTest::newRow("zu groß angekündigt") << "gross" << gross;
        QTest::newRow("zu große Datei im Ordner") << "ordner" << gross;
        QTest::newRow("ein Zeichen nach dem anderen")
            << "langsam"
            << UNERREICHBAR.arg("Die Geräteliste kam nicht innerhalb von 1 Sekunden an. Bitte die "
                                "Internetverbindung prüfen.");
        QTest::newRow("genau an der Grenze") << "grenze"
                                             << "";
    }

    void listeBegrenzt() {
        QFETCH(QString, art);
        QFETCH(QString, fehler);
        const QByteArray gut = json(guteListe());
        Pruefserver eigener; // its throttle is for this row alone
        QTemporaryDir tmp;
        QString quelle = eigener.basis();
        if (art == "endlos") {
            eigener.datei("manifest.json", gut.chopped(1) + QByteArray(4096, ' '));
            eigener.stoerung("manifest.json", Pruefserver::fehler(Pruefserver::Art::Endlos));
        } else if (art == "gross") {
            eigener.datei("manifest.json", gut + QByteArray(Geraete::HOECHSTENS, ' '));
        } else if (art == "ordner") {
            Testdaten::schreibe(tmp.filePath("manifest.json"),
                                gut + QByteArray(Geraete::HOECHSTENS, ' '));
            quelle = tmp.path();
        } else if (art == "langsam") {
            eigener.datei("manifest.json", gut + QByteArray(2000, ' '));
            eigener.bremse(50);
        } else {
            eigener.datei("manifest.json", gut + QByteArray(Geraete::HOECHSTENS - gut.size(), ' '));
        }
        Takt takt = Testdaten::kurz();
        if (art == "langsam") takt.listenFrist = 1;
        try {
            const Kern::Geraeteliste geladen = Geraete::laden({quelle}, takt);
            QVERIFY2(fehler.isEmpty(), "Fehler erwartet");
            QCOMPARE(geladen.liste, guteListe());
        } catch (const TFFehler& e) {
            QCOMPARE(e.text, fehler);
        }
    }

    void ladenKeinJson() {
        server.datei("text/manifest.json", "kein json");
        try {
            Geraete::laden({server.basis() + "text/"});
            QFAIL("keine Ausnahme");
        } catch (const TFFehler& e) {
            // The reader's own description stands inside the sentence.
            QVERIFY2(e.text.startsWith(UNERREICHBAR.arg("").chopped(1)), qPrintable(e.text));
            QVERIFY(e.text.size() > UNERREICHBAR.arg("").size());
        }
    }

    void manifestAusOrdner() {
        QTemporaryDir tmp;
        Testdaten::schreibe(tmp.filePath("manifest.json"), json(guteListe("Ordner")));
        GesetzteVariable u("TORVIFLASH_QUELLE", QFile::encodeName(tmp.path()));
        const Kern::Geraeteliste geladen = Kern::manifest();
        QCOMPARE(geladen.basis, tmp.path());
        QCOMPARE(geladen.liste, guteListe("Ordner"));
        QCOMPARE(Kern::adresse(QJsonObject{{"datei", "bilder/a.img.xz"}}, geladen.basis),
                 tmp.filePath("bilder/a.img.xz"));
    }

    void manifestAusNetz() {
        server.datei("netz/manifest.json", json(guteListe("Netz")));
        const QString quelle = server.basis() + "netz/";
        GesetzteVariable u("TORVIFLASH_QUELLE", quelle.toUtf8());
        const Kern::Geraeteliste geladen = Kern::manifest();
        QCOMPARE(geladen.basis, quelle);
        QCOMPARE(geladen.liste, guteListe("Netz"));
    }

    void manifestUngueltigeQuelle() {
        GesetzteVariable u("TORVIFLASH_QUELLE", "http://exa mple/");
        QVERIFY_THROWS_EXCEPTION(TFFehler, Kern::manifest());
        try {
            Kern::manifest();
        } catch (const TFFehler& e) {
            QCOMPARE(e.text, UNERREICHBAR.arg("Die Adresse „http://exa mple/manifest.json“ ist "
                                              "keine gültige Internetadresse."));
        }
    }

    void adresse_data() {
        QTest::addColumn<QJsonValue>("eintrag");
        QTest::addColumn<QString>("basis");
        QTest::addColumn<QString>("adresse");
        QTest::addColumn<QString>("fehler");
        const QString netz = "https://a.example/flash/";
        const QString ohne = "Eintrag ohne Datei in der Geräteliste.";
        const auto raus = [](const QString& d) {
            return QStringLiteral("Die Geräteliste verweist auf eine Datei außerhalb ihres Ordners "
                                  "(„%1“). Bitte die Geräteliste berichtigen lassen.")
                .arg(d);
        };
        QTest::newRow("url vor datei")
            << QJsonValue(QJsonObject{{"url", "https://b.example/x.zip"}, {"datei", "y.zip"}})
            << netz << "https://b.example/x.zip"
            << "";
        QTest::newRow("leere url, datei")
            << QJsonValue(QJsonObject{{"url", ""}, {"datei", "y.zip"}}) << netz << netz + "y.zip"
            << "";
        QTest::newRow("url keine Zeichenkette")
            << QJsonValue(QJsonObject{{"url", 5}, {"datei", "y.zip"}}) << netz << netz + "y.zip"
            << "";
        QTest::newRow("Netz: angehängt, nicht maskiert")
            << QJsonValue(QJsonObject{{"datei", "bilder/a b.img.xz"}}) << netz
            << netz + "bilder/a b.img.xz"
            << "";
        QTest::newRow("Ordner ohne Schrägstrich")
            << QJsonValue(QJsonObject{{"datei", "bilder/a.img.xz"}}) << "/srv/liste"
            << "/srv/liste/bilder/a.img.xz"
            << "";
        QTest::newRow("Ordner mit Schrägstrich")
            << QJsonValue(QJsonObject{{"datei", "a.img.xz"}}) << "/srv/liste/"
            << "/srv/liste/a.img.xz"
            << "";
        QTest::newRow("zwei Punkte im Namen")
            << QJsonValue(QJsonObject{{"datei", "a..b.zip"}}) << netz << netz + "a..b.zip"
            << "";
        QTest::newRow("ohne url und datei")
            << QJsonValue(QJsonObject{{"sha256", "x"}}) << netz << "" << ohne;
        QTest::newRow("leere datei")
            << QJsonValue(QJsonObject{{"datei", ""}}) << netz << "" << ohne;
        QTest::newRow("kein Objekt") << QJsonValue("a.zip") << netz << "" << ohne;
        QTest::newRow("nichts") << QJsonValue() << netz << "" << ohne;
        QTest::newRow("Ordner: ..")
            << QJsonValue(QJsonObject{{"datei", "../geheim"}}) << "/srv/liste"
            << "" << raus("../geheim");
        QTest::newRow("Ordner: absolut")
            << QJsonValue(QJsonObject{{"datei", "/etc/passwd"}}) << "/srv/liste"
            << "" << raus("/etc/passwd");
        QTest::newRow("Netz: .. in der Mitte")
            << QJsonValue(QJsonObject{{"datei", "a/../../x"}}) << netz << "" << raus("a/../../x");
        QTest::newRow("Netz: maskiertes ..")
            << QJsonValue(QJsonObject{{"datei", "%2e%2E/x"}}) << netz << "" << raus("%2e%2E/x");
        // Every form a server may decode to a step out of the folder.
        for (const char* d :
             {"..%2Fx", "..%2fx", "%2e%2e%2fx", "%2E%2e%2Fx", "a/..%2F..%2Fx", "..%5Cx", "..%5cx",
              "..\\x", "\\x", "%2Fetc/passwd", "%252e%252e/x", "..%252Fx", "%25252e%25252e/x",
              "%2525252e%2525252e/x", "a/%2e%2e", "a%2fb.zip"})
            QTest::newRow((QByteArray("maskiert: ") + d).constData())
                << QJsonValue(QJsonObject{{"datei", d}}) << netz << "" << raus(d);
        QTest::newRow("Prozent ohne Weg hinaus")
            << QJsonValue(QJsonObject{{"datei", "100%25 a.zip"}}) << netz << netz + "100%25 a.zip"
            << "";
    }

    void adresse() {
        QFETCH(QJsonValue, eintrag);
        QFETCH(QString, basis);
        QFETCH(QString, fehler);
        try {
            const QString a = Kern::adresse(eintrag, basis);
            QVERIFY2(fehler.isEmpty(), "Fehler erwartet");
            QTEST(a, "adresse");
        } catch (const TFFehler& e) {
            QCOMPARE(e.text, fehler);
        }
    }

    // nginx decodes the path it is asked for; a name that it would decode into a
    // step out of the list's folder is refused before any request.
    void maskierteWegeHinausOhneAnfrage_data() {
        QTest::addColumn<QString>("datei");
        for (const char* d : {"..%2Fgeheim.bin", "%2e%2e%2fgeheim.bin", "%2E%2e/geheim.bin",
                              "..%252Fgeheim.bin", "%252e%252e%252fgeheim.bin", "..%5Cgeheim.bin"})
            QTest::newRow(d) << QString::fromLatin1(d);
    }

    void maskierteWegeHinausOhneAnfrage() {
        QFETCH(QString, datei);
        QTemporaryDir www;
        const QByteArray geheim = "geheim\n";
        Testdaten::schreibe(www.filePath("geheim.bin"), geheim);
        Testdaten::schreibe(www.filePath("liste/manifest.json"), json(guteListe()));
        Nginx nginx({www.path()});
        if (!nginx.fehler().isEmpty()) QSKIP(qPrintable(nginx.fehler()));
        // The file outside the list's folder really is one request away.
        QCOMPARE(Kern::bytes(nginx.basis() + "geheim.bin"), geheim);
        QTRY_COMPARE_WITH_TIMEOUT(nginx.zugriffe().size(), 1, 60000);

        Stand stand;
        try {
            Kern::datei(stand, QJsonObject{{"datei", datei}, {"sha256", Testdaten::sha(geheim)}},
                        nginx.basis() + "liste/", "Image", ".bin");
            QFAIL("keine Ausnahme");
        } catch (const TFFehler& e) {
            QCOMPARE(e.text, QStringLiteral("Die Geräteliste verweist auf eine Datei außerhalb "
                                            "ihres Ordners („%1“). Bitte die Geräteliste "
                                            "berichtigen lassen.")
                                 .arg(datei));
        }
        QCOMPARE(nginx.zugriffe().size(), 1);
        QCOMPARE(QDir(Kern::ordner("cache")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A tool archive for the Mac that is no dictionary counts as missing.
    void unbrauchbaresWerkzeugFehlt_data() {
        QTest::addColumn<QJsonValue>("wert");
        QTest::addColumn<bool>("bleibt");
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("Text") << QJsonValue("adb.zip") << false;
        QTest::newRow("Zahl") << QJsonValue(5) << false;
        QTest::newRow("Liste") << QJsonValue(QJsonArray{QJsonObject{{"datei", "adb.zip"}}})
                               << false;
        QTest::newRow("Objekt") << QJsonValue(QJsonObject{{"datei", "adb.zip"}}) << true;
    }

    void unbrauchbaresWerkzeugFehlt() {
        QFETCH(QJsonValue, wert);
        QFETCH(bool, bleibt);
        for (const QString& name :
             {QStringLiteral("adb_mac"), QStringLiteral("upgrade_tool_mac")}) {
            QJsonObject liste = guteListe();
            liste["fremd"] = QJsonObject{{name, wert}, {"anderes", QJsonValue::Null}};
            const QJsonObject fremd = Geraete::pruefen(json(liste)).value("fremd").toObject();
            QCOMPARE(fremd.contains(name), bleibt);
            QCOMPARE(fremd.value(name), bleibt ? wert : QJsonValue(QJsonValue::Undefined));
            QVERIFY(fremd.contains("anderes"));
        }
    }

    // The Lyra jobs, run by the real program, name the missing entry for a
    // tool archive that is null or no dictionary, before anything is fetched.
    void unbrauchbaresWerkzeugImAuftrag_data() {
        QTest::addColumn<QJsonValue>("adb");
        QTest::addColumn<QJsonValue>("upgrade");
        QTest::addColumn<bool>("werkszustand");
        QTest::addColumn<QString>("fehler");
        const QJsonValue gut = QJsonObject{{"datei", "werkzeug.zip"},
                                           {"sha256", QString(64, QLatin1Char('a'))},
                                           {"start", "werkzeug"}};
        const QString einrichtung = "Die Geräteliste enthält keine Angaben zur Lyra für den Mac.";
        const QString werks = "Die Geräteliste enthält noch kein Werks-Image für die Lyra.";
        QTest::newRow("Einrichtung, adb_mac null")
            << QJsonValue(QJsonValue::Null) << gut << false << einrichtung;
        QTest::newRow("Einrichtung, adb_mac ein Text")
            << QJsonValue("adb.zip") << gut << false << einrichtung;
        QTest::newRow("Werkszustand, adb_mac null")
            << QJsonValue(QJsonValue::Null) << gut << true << werks;
        QTest::newRow("Werkszustand, upgrade_tool_mac null")
            << gut << QJsonValue(QJsonValue::Null) << true << werks;
        QTest::newRow("Werkszustand, upgrade_tool_mac eine Liste")
            << gut << QJsonValue(QJsonArray{gut}) << true << werks;
    }

    void unbrauchbaresWerkzeugImAuftrag() {
        QFETCH(QJsonValue, adb);
        QFETCH(QJsonValue, upgrade);
        QFETCH(bool, werkszustand);
        QFETCH(QString, fehler);
        QTemporaryDir quelle;
        QTemporaryDir daten;
        const QJsonObject image{{"datei", "werk.img.gz"},
                                {"sha256", QString(64, QLatin1Char('b'))},
                                {"sha256_roh", QString(64, QLatin1Char('c'))},
                                {"groesse_roh", 1048576}};
        const QJsonObject liste{
            {"format", 1},
            {"geraete", QJsonArray{QJsonObject{{"id", "lyra"},
                                               {"name", "Lyra"},
                                               {"art", "lyra"},
                                               {"werkszustand", QJsonObject{{"image", image}}}}}},
            {"fremd", QJsonObject{{"adb_mac", adb}, {"upgrade_tool_mac", upgrade}}},
            {"erststart", QJsonObject{{"skript", QJsonObject{{"datei", "s.sh"}}},
                                      {"dienst", QJsonObject{{"datei", "d.service"}}}}}};
        Testdaten::schreibe(quelle.filePath("manifest.json"), json(liste));
        QStringList argumente{"--auftrag", "lyra"};
        if (werkszustand) argumente << "--werkszustand";
        const Programmlauf lauf = starteProgramm(
            argumente, {{"TORVIFLASH_QUELLE", quelle.path()}, {"TORVIFLASH_ORDNER", daten.path()}});
        QCOMPARE(letzteZeile(lauf.aus), "FEHLER: " + fehler);
        QCOMPARE(lauf.code, 1);
        QCOMPARE(QDir(daten.filePath("cache")).entryList(QDir::Files), QStringList());
    }

    void eintraegeFinden() {
        const QJsonObject liste{
            {"format", 1},
            {"geraete", QJsonArray{5, QJsonObject{{"id", 7}}, QJsonObject{{"id", "a"}, {"n", 1}},
                                   QJsonObject{{"id", "a"}, {"n", 2}}}}};
        QCOMPARE(Geraete::alle(liste).size(), 3);
        QCOMPARE(Geraete::finde(liste, "a")->value("n").toInt(), 1);
        QVERIFY(!Geraete::finde(liste, "7"));
        QVERIFY(Geraete::alle(QJsonObject{{"geraete", "x"}}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGeraeteliste)
#include "tst_geraeteliste.moc"
