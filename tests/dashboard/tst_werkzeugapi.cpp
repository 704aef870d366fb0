#include "dashboard/anfrage.h"
#include "dashboard/dashboard.h"
#include "tests/support/dashboard/attrappe.h"
#include "tests/support/datenordner.h"
#include "tests/support/freierport.h"
#include "tests/support/httpserver/pruefserver.h"
#include "tests/support/httpserver/vermittler.h"
#include "tests/support/mitschnitt.h"
#include "tests/support/nginx/nginx.h"
#include "tests/support/programmlauf.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>
#include <thread>

namespace {

QJsonObject objekt(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

// The error text of a call, or a note that it did not fail.
template <typename F> QString fehlerVon(F&& aufruf) {
    try {
        aufruf();
    } catch (const TFFehler& f) {
        return f.text;
    }
    return QStringLiteral("(kein Fehler)");
}

struct Lauf {
    int code = -1;
    QString aus;
    QString fehler;
};

// The tool-API call in a fresh process, so that TORVIFLASH_API is read anew.
Lauf aufruf(const QString& api, const QString& endpunkt, const QByteArray& inhalt = "{}",
            const Umgebung& zusatz = {}) {
    const Programmlauf p =
        starte(QStringLiteral(TORVI_WERKZEUGAUFRUF), {endpunkt, QString::fromUtf8(inhalt)},
               Umgebung{{QStringLiteral("TORVIFLASH_API"), api}} + zusatz, {}, 60);
    return {p.code, QString::fromUtf8(p.aus).trimmed(), QString::fromUtf8(p.fehler).trimmed()};
}

const QString UNERREICHBAR =
    QStringLiteral("Der Server ist nicht erreichbar. Internetverbindung prüfen. (%1)");
const QString UMGELEITET =
    QStringLiteral("Der Server hat die Anfrage an eine andere Adresse umgeleitet (%1). Dorthin "
                   "schickt Torvi Flash keine Zugangsdaten. Bitte später noch einmal versuchen.");
const QString ZU_GROSS = QStringLiteral("Die Antwort des Servers ist größer als 1 MB und wird "
                                        "nicht gelesen. Bitte später noch einmal versuchen.");

} // namespace

class TestWerkzeugApi : public QObject {
    Q_OBJECT
    DashboardAttrappe attrappe;
    // Every request leaves through this base: a path of its own shows that the
    // endpoint is appended to exactly what TORVIFLASH_API says.
    const QString basispfad = QStringLiteral("/anderer/pfad/");

  private slots:
    void initTestCase() {
        QVERIFY(attrappe.starten());
        qputenv("TORVIFLASH_API", attrappe.adresse(basispfad).toUtf8());
        qunsetenv("TORVIFLASH_KONSOLE");
    }

    void init() { attrappe.zuruecksetzen(); }

    void umschlag_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("koerper");
        QTest::addColumn<QByteArray>("inhaltsart");
        QTest::addColumn<QByteArray>("daten"); // the expected data object, or
        QTest::addColumn<QString>("fehler");   // the expected error text
        const QByteArray js = "application/json";
        QTest::newRow("201 mit data") << 201 << QByteArray(R"({"data":{"a":"b"}})") << js
                                      << QByteArray(R"({"a":"b"})") << QString();
        QTest::newRow("299 mit data")
            << 299 << QByteArray(R"({"data":{}})") << js << QByteArray("{}") << QString();
        QTest::newRow("data gewinnt vor error")
            << 200 << QByteArray(R"({"data":{"x":1},"error":"nein"})") << js
            << QByteArray(R"({"x":1})") << QString();
        QTest::newRow("404 mit data") << 404 << QByteArray(R"({"data":{"a":"b"}})") << js
                                      << QByteArray() << "Antwort des Servers: HTTP 404";
        QTest::newRow("404 mit data und error")
            << 404 << QByteArray(R"({"data":{},"error":"Gibt es nicht."})") << js << QByteArray()
            << "Gibt es nicht.";
        QTest::newRow("500 mit HTML")
            << 500 << QByteArray("<html><body><h1>500 Internal Server Error</h1></body></html>")
            << QByteArray("text/html") << QByteArray() << "Antwort des Servers: HTTP 500";
        QTest::newRow("200 nur error")
            << 200 << QByteArray(R"({"error":"Bitte später noch einmal versuchen."})") << js
            << QByteArray() << "Bitte später noch einmal versuchen.";
        QTest::newRow("200 weder data noch error")
            << 200 << QByteArray("{}") << js << QByteArray() << "Antwort des Servers: HTTP 200";
        QTest::newRow("200 data ist kein Objekt")
            << 200 << QByteArray(R"({"data":["a"]})") << js << QByteArray()
            << "Antwort des Servers: HTTP 200";
        QTest::newRow("200 error ist kein Text")
            << 200 << QByteArray(R"({"error":{"text":"x"}})") << js << QByteArray()
            << "Antwort des Servers: HTTP 200";
        QTest::newRow("200 Liste statt Objekt") << 200 << QByteArray(R"([{"data":{}}])") << js
                                                << QByteArray() << "Antwort des Servers: HTTP 200";
        QTest::newRow("200 leer") << 200 << QByteArray() << js << QByteArray()
                                  << "Antwort des Servers: HTTP 200";
        QTest::newRow("400 error") << 400 << QByteArray(R"({"error":"Anfrage unvollständig."})")
                                   << js << QByteArray() << "Anfrage unvollständig.";
        QTest::newRow("401 error") << 401 << QByteArray(R"({"error":"Nicht angemeldet."})") << js
                                   << QByteArray() << "Nicht angemeldet.";
        QTest::newRow("503 ohne Körper") << 503 << QByteArray() << QByteArray() << QByteArray()
                                         << "Antwort des Servers: HTTP 503";
    }

    void umschlag() {
        QFETCH(int, status);
        QFETCH(QByteArray, koerper);
        QFETCH(QByteArray, inhaltsart);
        QFETCH(QByteArray, daten);
        QFETCH(QString, fehler);
        attrappe.vorgeben(QStringLiteral("pruefen"), {status, koerper, inhaltsart, 0, 1});
        try {
            const QJsonObject antwort =
                Kern::werkzeugApi(QStringLiteral("pruefen"),
                                  {{QStringLiteral("werkzeug_token"), QStringLiteral("ab")}});
            QVERIFY2(fehler.isEmpty(), "kein Fehler");
            QCOMPARE(antwort, objekt(daten));
        } catch (const TFFehler& f) {
            QCOMPARE(f.text, fehler);
        }
    }

    // Each endpoint goes to the base from TORVIFLASH_API with exactly the
    // agreed headers; tokens travel only in the body.
    void anfrageTraegtNurDieVereinbartenKopfzeilen_data() {
        QTest::addColumn<QString>("endpunkt");
        QTest::addColumn<QString>("schluessel");
        QTest::newRow("start") << "start"
                               << "name";
        QTest::newRow("abfrage") << "abfrage"
                                 << "geraete_token";
        QTest::newRow("pruefen") << "pruefen"
                                 << "werkzeug_token";
        QTest::newRow("code") << "code"
                              << "werkzeug_token";
    }

    void anfrageTraegtNurDieVereinbartenKopfzeilen() {
        QFETCH(QString, endpunkt);
        QFETCH(QString, schluessel);
        const QString geheim = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QJsonObject inhalt{{schluessel, geheim},
                                 {QStringLiteral("zusatz"), QStringLiteral("ä ö · ü")}};
        attrappe.vorgeben(endpunkt, {200, R"({"data":{}})", "application/json", 0, 1});
        QCOMPARE(Kern::werkzeugApi(endpunkt, inhalt), QJsonObject());

        const QList<EmpfangeneAnfrage> anfragen = attrappe.anfragen();
        QCOMPARE(anfragen.size(), 1);
        const EmpfangeneAnfrage& a = anfragen[0];
        QCOMPARE(a.methode, QByteArray("POST"));
        QCOMPARE(QString::fromUtf8(a.pfad), basispfad + endpunkt);
        QCOMPARE(QJsonDocument::fromJson(a.koerper).object(), inhalt);
        QCOMPARE(a.koerper, QJsonDocument(inhalt).toJson(QJsonDocument::Compact));
        QCOMPARE(a.kopf("Content-Type"), QByteArray("application/json"));
        QCOMPARE(a.kopf("User-Agent"), QByteArray(TF_USER_AGENT));
        // Qt adds these on its own for every HTTP/1.1 request; nothing else may appear.
        const QSet<QByteArray> erlaubt{"content-type",   "user-agent", "host",
                                       "content-length", "connection", "accept-encoding",
                                       "accept-language"};
        for (const auto& [name, wert] : a.kopfzeilen) {
            QVERIFY2(erlaubt.contains(name.toLower()), name.constData());
            QVERIFY2(!wert.contains(geheim.toLatin1()), name.constData());
        }
        QCOMPARE(a.kopfzeilen.size(), erlaubt.size());
        QVERIFY(!a.pfad.contains(geheim.toLatin1()));
    }

    void abgewieseneVerbindungUndFremdeAdressenImNeuenProzess_data() {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("fehler");
        const QString ungueltig = QStringLiteral(
            "Die Adresse „%1start“ ist keine gültige Adresse für das Dashboard. TORVIFLASH_API "
            "berichtigen oder entfernen.");
        const QString abgewiesen = QStringLiteral("http://127.0.0.1:%1/").arg(freierPort());
        QTest::newRow("niemand hört zu") << abgewiesen << UNERREICHBAR.arg("Connection refused");
        for (const char* api : {"", "kein Adresse/", "127.0.0.1:8080/", "ftp://127.0.0.1/api/",
                                "file:///tmp/", "http:///nur/pfad/", "http://a b/", "http://[::1/"})
            QTest::newRow(api) << QString::fromUtf8(api) << ungueltig.arg(QString::fromUtf8(api));
    }

    void abgewieseneVerbindungUndFremdeAdressenImNeuenProzess() {
        QFETCH(QString, api);
        QFETCH(QString, fehler);
        const Lauf lauf = aufruf(api, QStringLiteral("start"), R"({"name":"x"})");
        QCOMPARE(lauf.fehler, fehler);
        QCOMPARE(lauf.code, 1);
        QCOMPARE(lauf.aus, QString());
    }

    void andereBasisImNeuenProzess() {
        const QString token = attrappe.tokenAnlegen(QStringLiteral("Elektro Gruber"));
        const Lauf lauf =
            aufruf(attrappe.adresse(QStringLiteral("/ganz/woanders/")), QStringLiteral("pruefen"),
                   QJsonDocument(QJsonObject{{"werkzeug_token", token}}).toJson());
        QCOMPARE(lauf.fehler, QString());
        QCOMPARE(lauf.aus, QStringLiteral(R"({"betrieb":"Elektro Gruber"})"));
        QCOMPARE(lauf.code, 0);
        QCOMPARE(attrappe.anfragen().value(0).pfad, QByteArray("/ganz/woanders/pruefen"));
    }

    // The answer is held back until the test ends: the limit is exceeded for sure.
    void zeitgrenzeBeendetDenAustausch() {
        DashboardAttrappe::Vorgabe gehalten{200, R"({"data":{}})", "application/json", 0, 1};
        gehalten.gehalten = true;
        attrappe.vorgeben(QStringLiteral("pruefen"), gehalten);
        const QString fehler = fehlerVon([&] {
            Dashboard::anfragen(attrappe.adresse(basispfad), QStringLiteral("pruefen"), {}, 0.3);
        });
        QCOMPARE(fehler, UNERREICHBAR.arg("Zeitüberschreitung nach 0,3 Sekunden"));
    }

    // A redirect to another scheme, host or port is refused before anything,
    // least of all the token, goes there; one to the same origin is followed
    // with the body.
    void umleitung_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("ziel"); // "fremd" stands for the other server's port
        QTest::addColumn<QString>("herkunft");
        const QString eigen = QString::number(attrappe.port());
        for (int status : {307, 308, 302, 301}) {
            const QByteArray s = QByteArray::number(status);
            QTest::newRow(s + " anderer Port")
                << status << "http://127.0.0.1:fremd/anderer/pfad/pruefen"
                << "http://127.0.0.1:fremd";
            QTest::newRow(s + " anderer Rechnername")
                << status << "http://localhost:" + eigen + "/anderer/pfad/pruefen"
                << "http://localhost:" + eigen;
        }
        QTest::newRow("307 anderes Schema")
            << 307 << "https://127.0.0.1:" + eigen + "/anderer/pfad/pruefen"
            << "https://127.0.0.1:" + eigen;
        QTest::newRow("307 gleiche Herkunft")
            << 307 << "http://127.0.0.1:" + eigen + "/neu/pruefen" << QString();
        QTest::newRow("308 gleiche Herkunft, relativ") << 308 << "/neu/pruefen" << QString();
    }

    void umleitung() {
        QFETCH(int, status);
        QFETCH(QString, ziel);
        QFETCH(QString, herkunft);
        DashboardAttrappe fremd;
        QVERIFY(fremd.starten());
        const QString fremdPort = QString::number(fremd.port());
        ziel.replace(QStringLiteral("fremd"), fremdPort);
        herkunft.replace(QStringLiteral("fremd"), fremdPort);
        const QString token = attrappe.tokenAnlegen(QStringLiteral("Solar Huber"));
        DashboardAttrappe::Vorgabe um{status, {}, {}, 0, 1};
        um.kopfzeilen = {"Location: " + ziel.toUtf8()};
        attrappe.vorgeben(QStringLiteral("pruefen"), um);

        QJsonObject antwort;
        const QString fehler = fehlerVon([&] {
            antwort = Kern::werkzeugApi(QStringLiteral("pruefen"),
                                        {{QStringLiteral("werkzeug_token"), token}});
        });
        QCOMPARE(fremd.anfragen().size(), 0);
        if (herkunft.isEmpty()) {
            QCOMPARE(fehler, QStringLiteral("(kein Fehler)"));
            QCOMPARE(antwort, (QJsonObject{{"betrieb", "Solar Huber"}}));
            QCOMPARE(attrappe.anfragen().size(), 2);
            QCOMPARE(attrappe.anfragen()[1].pfad, QByteArray("/neu/pruefen"));
        } else {
            QCOMPARE(fehler, UMGELEITET.arg(herkunft));
            QCOMPARE(attrappe.anfragen().size(), 1);
        }
    }

    // A server that redirects to itself without end gets a finished sentence,
    // not a request after request.
    void umleitungOhneEnde() {
        DashboardAttrappe::Vorgabe ring{307, {}, {}, 0, -1};
        ring.kopfzeilen = {"Location: /ring/pruefen"};
        attrappe.vorgeben(QStringLiteral("pruefen"), ring);
        const QString fehler = fehlerVon([&] {
            Kern::werkzeugApi(QStringLiteral("pruefen"),
                              {{QStringLiteral("werkzeug_token"), attrappe.tokenAnlegen()}});
        });
        QCOMPARE(fehler, UNERREICHBAR.arg("zu viele Umleitungen"));
        QCOMPARE(attrappe.anfragen().size(), 11);
        QCOMPARE(attrappe.anfragen().last().pfad, QByteArray("/ring/pruefen"));
    }

    // Answers are read only up to a cap, however much the server announces or sends.
    void antwortBegrenzt_data() {
        QTest::addColumn<QString>("art");
        QTest::addColumn<QString>("fehler");
        QTest::newRow("zu groß angekündigt") << "gross" << ZU_GROSS;
        QTest::newRow("endlos") << "endlos" << ZU_GROSS;
        QTest::newRow("genau an der Grenze") << "grenze"
                                             << "";
    }

    void antwortBegrenzt() {
        QFETCH(QString, art);
        QFETCH(QString, fehler);
        const QByteArray anfang = "{\"data\":{\"a\":\"";
        const QByteArray schluss = "\"}}";
        const qint64 grenze = 1024 * 1024;
        Pruefserver server;
        const QByteArray fuellung(grenze - anfang.size() - schluss.size() + (art == "gross"), 'x');
        server.datei(QStringLiteral("api/pruefen"), anfang + fuellung + schluss);
        if (art == "endlos")
            server.stoerung(QStringLiteral("api/pruefen"),
                            Pruefserver::fehler(Pruefserver::Art::Endlos));
        // Fast enough for the cap, slow enough that a missing cap shows without
        // filling the memory.
        server.bremse(20 * 1024 * 1024);
        QJsonObject antwort;
        const QString gemeldet = fehlerVon([&] {
            antwort = Dashboard::anfragen(server.basis() + "api/", QStringLiteral("pruefen"), {});
        });
        if (fehler.isEmpty()) {
            QCOMPARE(gemeldet, QStringLiteral("(kein Fehler)"));
            QCOMPARE(antwort.value("a").toString().size(), fuellung.size());
        } else {
            QCOMPARE(gemeldet, fehler);
        }
    }

    // Behind a proxy named in the environment the tool API is reached as the
    // downloads are: the proxy alone knows the dashboard's name.
    void ueberDenProxyDerUmgebung_data() {
        QTest::addColumn<QString>("variable");
        QTest::newRow("http_proxy") << "http_proxy";
        QTest::newRow("HTTP_PROXY") << "HTTP_PROXY";
    }

    void ueberDenProxyDerUmgebung() {
        QFETCH(QString, variable);
        const QString token = attrappe.tokenAnlegen(QStringLiteral("Elektro Gruber"));
        Vermittler proxy({{QStringLiteral("dashboard.invalid"), attrappe.port()}});
        const QString api =
            QStringLiteral("http://dashboard.invalid:%1/ueber/proxy/").arg(attrappe.port());
        const Lauf lauf = aufruf(api, QStringLiteral("pruefen"),
                                 QJsonDocument(QJsonObject{{"werkzeug_token", token}}).toJson(),
                                 proxyUmgebung(variable, proxy.adresse()));
        QCOMPARE(lauf.fehler, QString());
        QCOMPARE(lauf.aus, QStringLiteral(R"({"betrieb":"Elektro Gruber"})"));
        QCOMPARE(proxy.anfragen(), QStringList{"POST " + api + "pruefen HTTP/1.1"});
        QCOMPARE(attrappe.anfragen().value(0).pfad, QByteArray("/ueber/proxy/pruefen"));
    }

    // The certificates named by SSL_CERT_FILE are trusted here as in downloads:
    // with them the server's own answer arrives, without them the connection fails.
    void vertrautDenZertifikatenDerUmgebung() {
        QTemporaryDir www;
        Nginx nginx({www.path(), true});
        if (!nginx.fehler().isEmpty()) QSKIP(qPrintable(nginx.fehler()));
        const QByteArray vorher = qgetenv("SSL_CERT_FILE");
        const auto zurueck = qScopeGuard([&] { qputenv("SSL_CERT_FILE", vorher); });
        qputenv("SSL_CERT_FILE", QFile::encodeName(nginx.caDatei()));
        // nginx's own answer: it has no such file.
        QCOMPARE(fehlerVon([&] { Dashboard::anfragen(nginx.basis(), "pruefen", {}); }),
                 QStringLiteral("Antwort des Servers: HTTP 404"));
        qputenv("SSL_CERT_FILE", vorher);
        QVERIFY(fehlerVon([&] {
                    Dashboard::anfragen(nginx.basis(), "pruefen", {});
                }).startsWith(UNERREICHBAR.arg(QString()).chopped(1)));
    }

    void getrennteVerbindungMittenInDerAntwort() {
        // A server that announces more body than it sends and hangs up.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&server] {
            QTcpSocket* s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         "Content-Length: 100\r\n\r\n{\"data\":");
                s->flush();
                s->disconnectFromHost();
            });
        });
        const QString fehler = fehlerVon([&] {
            Dashboard::anfragen(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()),
                                QStringLiteral("code"), {});
        });
        QCOMPARE(fehler, UNERREICHBAR.arg("Connection closed"));
    }

    void paarungBisZumWiderruf() {
        const QJsonObject start = Kern::werkzeugApi(
            QStringLiteral("start"),
            {{QStringLiteral("name"), QStringLiteral("Torvi Flash 1.5.3 · Mac · Werkstatt")}});
        const QString benutzerCode = start.value(QStringLiteral("benutzer_code")).toString();
        const QString geraeteToken = start.value(QStringLiteral("geraete_token")).toString();
        QCOMPARE(attrappe.benutzerCodes(), QStringList{benutzerCode});
        QCOMPARE(start.value(QStringLiteral("intervall")).toDouble(), 5.0);
        QVERIFY(start.value(QStringLiteral("adresse")).toString().contains(benutzerCode));
        const QJsonObject abfrage{{QStringLiteral("geraete_token"), geraeteToken}};
        QCOMPARE(Kern::werkzeugApi(QStringLiteral("abfrage"), abfrage).value("status").toString(),
                 QStringLiteral("wartet"));

        const auto token = attrappe.bestaetigen(benutzerCode, QStringLiteral("Solar Huber"),
                                                QStringLiteral("Anna"));
        QVERIFY(token);
        const QJsonObject verbunden = Kern::werkzeugApi(QStringLiteral("abfrage"), abfrage);
        QCOMPARE(verbunden, (QJsonObject{{"status", "verbunden"},
                                         {"werkzeug_token", *token},
                                         {"betrieb", "Solar Huber"},
                                         {"nutzer", "Anna"}}));
        const QJsonObject mitToken{{QStringLiteral("werkzeug_token"), *token}};
        QCOMPARE(Kern::werkzeugApi(QStringLiteral("pruefen"), mitToken),
                 (QJsonObject{{"betrieb", "Solar Huber"}}));
        const QString code =
            Kern::werkzeugApi(QStringLiteral("code"), mitToken).value("code").toString();
        QCOMPARE(attrappe.codes(*token), QStringList{code});
        QCOMPARE(Kern::code(code), code);

        QVERIFY(attrappe.widerrufen(*token));
        for (const char* endpunkt : {"pruefen", "code"})
            QVERIFY(fehlerVon([&] {
                        Kern::werkzeugApi(QString::fromLatin1(endpunkt), mitToken);
                    }).contains(QStringLiteral("nicht mehr mit dem Dashboard verbunden")));
        QCOMPARE(attrappe.codes(*token).size(), 1);
    }

    void paarungEndetOhneToken_data() {
        QTest::addColumn<QString>("ende");
        QTest::newRow("abgelehnt") << "abgelehnt";
        QTest::newRow("abgelaufen") << "abgelaufen";
    }

    void paarungEndetOhneToken() {
        QFETCH(QString, ende);
        const QJsonObject start = Kern::werkzeugApi(
            QStringLiteral("start"), {{QStringLiteral("name"), QStringLiteral("x")}});
        const QString benutzerCode = start.value(QStringLiteral("benutzer_code")).toString();
        QVERIFY(ende == QLatin1String("abgelehnt") ? attrappe.ablehnen(benutzerCode)
                                                   : attrappe.ablaufenLassen(benutzerCode));
        QVERIFY(!attrappe.bestaetigen(benutzerCode));
        const QJsonObject antwort = Kern::werkzeugApi(
            QStringLiteral("abfrage"),
            {{QStringLiteral("geraete_token"), start.value(QStringLiteral("geraete_token"))}});
        QCOMPARE(antwort, (QJsonObject{{"status", ende}}));
    }

    void boxCode_data() {
        QTest::addColumn<QByteArray>("antwort");
        QTest::addColumn<QString>("code");    // expected result, or
        QTest::addColumn<QString>("fehler");  // expected error
        QTest::addColumn<QString>("betrieb"); // as the log line shows it
        QTest::newRow("klein mit Trennern")
            << QByteArray(R"({"data":{"code":"abcd-efgh jk","betrieb":"Solar Huber"}})")
            << "ABCDEFGHJK" << QString() << "Solar Huber";
        QTest::newRow("sechs Zeichen ohne Betrieb")
            << QByteArray(R"({"data":{"code":"k7m2p9"}})") << "K7M2P9" << QString() << "?";
        QTest::newRow("Betrieb ist kein Text")
            << QByteArray(R"({"data":{"code":"K7M2P9","betrieb":12}})") << "K7M2P9" << QString()
            << "?";
        const QString ungueltig = QStringLiteral("Der Server hat keinen gültigen Code geliefert.");
        QTest::newRow("code fehlt")
            << QByteArray(R"({"data":{"betrieb":"x"}})") << QString() << ungueltig << QString();
        QTest::newRow("code leer")
            << QByteArray(R"({"data":{"code":" - "}})") << QString() << ungueltig << QString();
        QTest::newRow("code mit O") << QByteArray(R"({"data":{"code":"ABCDEFGHJO"}})") << QString()
                                    << ungueltig << QString();
        QTest::newRow("code ist eine Zahl")
            << QByteArray(R"({"data":{"code":234567}})") << QString() << ungueltig << QString();
        QTest::newRow("Fehler des Servers")
            << QByteArray(R"({"error":"Kein Kontingent mehr frei."})") << QString()
            << "Kein Kontingent mehr frei." << QString();
    }

    void boxCode() {
        QFETCH(QByteArray, antwort);
        QFETCH(QString, code);
        QFETCH(QString, fehler);
        QFETCH(QString, betrieb);
        Datenordner ordner;
        attrappe.vorgeben(QStringLiteral("code"), {200, antwort, "application/json", 0, 1});
        Stand stand;
        try {
            QCOMPARE(Kern::boxCode(stand, QStringLiteral("ab12")), code);
            QVERIFY(fehler.isEmpty());
        } catch (const TFFehler& f) {
            QCOMPARE(f.text, fehler);
        }
        const StandBild bild = stand.lesen();
        QCOMPARE(bild.schritt, QStringLiteral("Code für die Box wird geholt"));
        QCOMPARE(bild.prozent, -1.0);
        QStringList zeilen;
        for (const QString& z : bild.protokoll)
            zeilen.append(z.mid(10));
        QStringList erwartet{QStringLiteral("Code für die Box wird geholt")};
        if (fehler.isEmpty())
            erwartet.append(QStringLiteral("Code ohne Anlage geholt (Betrieb %1): Die Box "
                                           "erscheint dort als „nicht zugewiesen“")
                                .arg(betrieb));
        QCOMPARE(zeilen, erwartet);
        QCOMPARE(attrappe.anfragen().value(0).koerper, QByteArray(R"({"werkzeug_token":"ab12"})"));
    }

    void gleichzeitigeAufrufeSindUnabhaengig() {
        const QString token = attrappe.tokenAnlegen();
        // One call whose answer is held back must not hold up the others.
        DashboardAttrappe::Vorgabe langsam{200, R"({"data":{"langsam":true}})", "application/json",
                                           0, 1};
        langsam.gehalten = true;
        attrappe.vorgeben(QStringLiteral("pruefen"), langsam);
        std::mutex sperre;
        QStringList reihenfolge;
        QStringList codes;
        QStringList fehler;
        auto merken = [&](const QString& was) {
            std::lock_guard lock(sperre);
            reihenfolge.append(was);
        };
        std::vector<std::thread> faeden;
        faeden.emplace_back([&] {
            try {
                Kern::werkzeugApi(QStringLiteral("pruefen"), {});
                merken(QStringLiteral("langsam"));
            } catch (const TFFehler& f) {
                std::lock_guard lock(sperre);
                fehler.append(f.text);
            }
        });
        // The slow request is on its way before the others start.
        QTRY_COMPARE_WITH_TIMEOUT(attrappe.anfragen().size(), 1, 60000);
        constexpr int anzahl = 6, jeFaden = 4;
        for (int i = 0; i < anzahl; ++i)
            faeden.emplace_back([&] {
                for (int j = 0; j < jeFaden; ++j) {
                    try {
                        const QString c =
                            Kern::werkzeugApi(QStringLiteral("code"),
                                              {{QStringLiteral("werkzeug_token"), token}})
                                .value(QStringLiteral("code"))
                                .toString();
                        std::lock_guard lock(sperre);
                        codes.append(c);
                        reihenfolge.append(QStringLiteral("code"));
                    } catch (const TFFehler& f) {
                        std::lock_guard lock(sperre);
                        fehler.append(f.text);
                    }
                }
            });
        for (size_t i = 1; i < faeden.size(); ++i)
            faeden[i].join();
        attrappe.freigeben();
        faeden[0].join();
        QCOMPARE(fehler, QStringList());
        QCOMPARE(reihenfolge.size(), anzahl * jeFaden + 1);
        QCOMPARE(reihenfolge.last(), QStringLiteral("langsam"));
        codes.sort();
        QStringList ausgegeben = attrappe.codes(token);
        ausgegeben.sort();
        QCOMPARE(codes, ausgegeben);
        QCOMPARE(QSet<QString>(codes.begin(), codes.end()).size(), anzahl * jeFaden);
    }

    // After a whole pairing, a check and fetched codes, also with a revoked
    // token, the token appears nowhere a user or another program could read.
    void tokenErscheintNirgends() {
        Datenordner ordner;
        qputenv("TORVIFLASH_KONSOLE", "1");
        QByteArray ausgabe;
        QStringList texte;
        QString token;
        Stand stand;
        {
            Mitschnitt mitschnitt;
            try {
                const QJsonObject start = Kern::werkzeugApi(
                    QStringLiteral("start"), {{QStringLiteral("name"), QStringLiteral("x")}});
                attrappe.bestaetigen({}, QStringLiteral("Solar Huber"), QStringLiteral("Anna"));
                const QJsonObject verbunden = Kern::werkzeugApi(
                    QStringLiteral("abfrage"), {{QStringLiteral("geraete_token"),
                                                 start.value(QStringLiteral("geraete_token"))}});
                token = verbunden.value(QStringLiteral("werkzeug_token")).toString();
                Kern::verbindungSpeichern(token, QStringLiteral("Solar Huber"));
                token = Kern::verbindungLesen().value_or(Verbindung{}).token;
                Kern::werkzeugApi(QStringLiteral("pruefen"),
                                  {{QStringLiteral("werkzeug_token"), token}});
                Kern::boxCode(stand, token);
                Kern::boxCode(stand, token);
                attrappe.widerrufen(token);
            } catch (const TFFehler& f) {
                texte.append(f.text);
            }
            for (const char* endpunkt : {"pruefen", "code"})
                texte.append(fehlerVon([&] {
                    Kern::werkzeugApi(QString::fromLatin1(endpunkt),
                                      {{QStringLiteral("werkzeug_token"), token}});
                }));
            // As the job would end after a failed fetch.
            const QString f = fehlerVon([&] { Kern::boxCode(stand, token); });
            stand.log(QStringLiteral("FEHLER: ") + f);
            texte.append(f);
            ausgabe = mitschnitt.text();
        }
        qunsetenv("TORVIFLASH_KONSOLE");
        QCOMPARE(token.size(), 64);
        QCOMPARE(attrappe.codes(token).size(), 2);
        QVERIFY(texte.last().contains(QStringLiteral("nicht mehr mit dem Dashboard verbunden")));
        QCOMPARE(stand.lesen().protokoll.size(), 4);
        const QByteArray geheim = token.toLatin1();
        QVERIFY(ausgabe.contains("Code ohne Anlage geholt"));
        QVERIFY(!ausgabe.contains(geheim));
        QVERIFY(ordner.protokoll().contains(QStringLiteral("Code ohne Anlage geholt")));
        QVERIFY(!ordner.protokoll().contains(token));
        for (const QString& zeile : stand.lesen().protokoll + texte)
            QVERIFY2(!zeile.contains(token), qPrintable(zeile));
    }
};

QTEST_GUILESS_MAIN(TestWerkzeugApi)
#include "tst_werkzeugapi.moc"
