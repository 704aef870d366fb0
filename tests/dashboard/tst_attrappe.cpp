// The dashboard double as its own program, driven through /_steuerung/ the
// way tests in other processes will use it.

#include "tests/support/dashboard/attrappe.h"
#include "tests/support/programmlauf.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

namespace {

struct Antwort {
    int status = 0;
    QJsonObject inhalt;
};

Antwort senden(const QString& adresse, const QJsonObject& inhalt) {
    QNetworkAccessManager verwalter;
    QNetworkRequest anfrage{QUrl(adresse)};
    anfrage.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* antwort = verwalter.post(anfrage, QJsonDocument(inhalt).toJson());
    QEventLoop schleife;
    QObject::connect(antwort, &QNetworkReply::finished, &schleife, &QEventLoop::quit);
    schleife.exec();
    Antwort a{antwort->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
              QJsonDocument::fromJson(antwort->readAll()).object()};
    delete antwort;
    return a;
}

} // namespace

class TestAttrappe : public QObject {
    Q_OBJECT
    QProcess programm;
    QString wurzel;

    Antwort steuern(const QString& befehl, const QJsonObject& inhalt = {}) {
        return senden(wurzel + QStringLiteral("_steuerung/") + befehl, inhalt);
    }
    Antwort api(const QString& endpunkt, const QJsonObject& inhalt) {
        return senden(wurzel + QStringLiteral("functions/v1/werkzeug/") + endpunkt, inhalt);
    }

  private slots:
    void initTestCase() {
        programm.start(QStringLiteral(TORVI_DASHBOARD_ATTRAPPE), {QStringLiteral("0")});
        QVERIFY(programm.waitForStarted());
        QVERIFY(programm.waitForReadyRead(60000));
        wurzel = QString::fromUtf8(programm.readLine()).trimmed();
        QVERIFY2(wurzel.startsWith(QStringLiteral("http://127.0.0.1:")) && wurzel.endsWith('/'),
                 qPrintable(wurzel));
    }

    void cleanupTestCase() {
        programm.kill();
        programm.waitForFinished();
    }

    void paarungUndCodesUeberDieSteuerung() {
        QCOMPARE(steuern(QStringLiteral("zuruecksetzen")).status, 200);
        QCOMPARE(steuern(QStringLiteral("intervall"), {{"intervall", 2}}).status, 200);
        const QJsonObject start =
            api(QStringLiteral("start"), {{"name", "Torvi Flash"}}).inhalt.value("data").toObject();
        const QString benutzerCode = start.value("benutzer_code").toString();
        QCOMPARE(start.value("intervall"), QJsonValue(2));
        QCOMPARE(steuern(QStringLiteral("benutzer_codes")).inhalt,
                 (QJsonObject{{"benutzer_codes", QJsonArray{benutzerCode}}}));
        QCOMPARE(steuern(QStringLiteral("status"), {{"benutzer_code", benutzerCode}}).inhalt,
                 (QJsonObject{{"status", "wartet"}}));

        // Without a code, the newest waiting pairing is confirmed.
        const QString token = steuern(QStringLiteral("bestaetigen"), {{"betrieb", "Solar Huber"}})
                                  .inhalt.value("werkzeug_token")
                                  .toString();
        QCOMPARE(token.size(), 64);
        QCOMPARE(steuern(QStringLiteral("bestaetigen")).status, 404);
        const QJsonObject abfrage =
            api(QStringLiteral("abfrage"), {{"geraete_token", start.value("geraete_token")}})
                .inhalt;
        QCOMPARE(abfrage, (QJsonObject{{"data", QJsonObject{{"status", "verbunden"},
                                                            {"werkzeug_token", token},
                                                            {"betrieb", "Solar Huber"}}}}));

        const QString code = api(QStringLiteral("code"), {{"werkzeug_token", token}})
                                 .inhalt.value("data")["code"]
                                 .toString();
        QCOMPARE(steuern(QStringLiteral("codes"), {{"werkzeug_token", token}}).inhalt,
                 (QJsonObject{{"codes", QJsonArray{code}}}));

        QCOMPARE(steuern(QStringLiteral("vorgabe"), {{"endpunkt", "pruefen"},
                                                     {"status", 502},
                                                     {"koerper", "<html>Bad Gateway</html>"},
                                                     {"inhaltsart", "text/html"},
                                                     {"mal", 1}})
                     .status,
                 200);
        QCOMPARE(api(QStringLiteral("pruefen"), {{"werkzeug_token", token}}).status, 502);
        QCOMPARE(api(QStringLiteral("pruefen"), {{"werkzeug_token", token}}).inhalt,
                 (QJsonObject{{"data", QJsonObject{{"betrieb", "Solar Huber"}}}}));

        QCOMPARE(steuern(QStringLiteral("widerrufen"), {{"werkzeug_token", token}}).status, 200);
        const Antwort widerrufen = api(QStringLiteral("pruefen"), {{"werkzeug_token", token}});
        QCOMPARE(widerrufen.status, 401);
        QVERIFY(widerrufen.inhalt.value("error").toString().contains(
            QStringLiteral("nicht mehr mit dem Dashboard verbunden")));

        const QJsonArray anfragen =
            steuern(QStringLiteral("anfragen")).inhalt.value("anfragen").toArray();
        QStringList pfade;
        for (const QJsonValue& a : anfragen)
            pfade.append(a["pfad"].toString());
        const QString basis = QStringLiteral("/functions/v1/werkzeug/");
        QCOMPARE(pfade, (QStringList{basis + "start", basis + "abfrage", basis + "code",
                                     basis + "pruefen", basis + "pruefen", basis + "pruefen"}));
        QCOMPARE(anfragen[0]["methode"].toString(), QStringLiteral("POST"));
        QVERIFY(anfragen[0]["kopfzeilen"].toArray().contains(
            QJsonArray{"Content-Type", "application/json"}));
        QCOMPARE(QJsonDocument::fromJson(anfragen[2]["koerper"].toString().toUtf8()).object(),
                 (QJsonObject{{"werkzeug_token", token}}));
    }

    void paarungEndetUeberDieSteuerung_data() {
        QTest::addColumn<QString>("befehl");
        QTest::addColumn<QString>("status");
        QTest::newRow("ablehnen") << "ablehnen"
                                  << "abgelehnt";
        QTest::newRow("ablaufen") << "ablaufen"
                                  << "abgelaufen";
    }

    void paarungEndetUeberDieSteuerung() {
        QFETCH(QString, befehl);
        QFETCH(QString, status);
        const QJsonObject start =
            api(QStringLiteral("start"), {{"name", "x"}}).inhalt.value("data").toObject();
        const QJsonObject code{{"benutzer_code", start.value("benutzer_code")}};
        QCOMPARE(steuern(befehl, code).status, 200);
        // Only a waiting pairing can end.
        QCOMPARE(steuern(befehl, code).status, 404);
        QCOMPARE(steuern(QStringLiteral("bestaetigen"), code).status, 404);
        QCOMPARE(api(QStringLiteral("abfrage"), {{"geraete_token", start.value("geraete_token")}})
                     .inhalt,
                 (QJsonObject{{"data", QJsonObject{{"status", status}}}}));
    }

    void fehlerhafteAnfragen_data() {
        QTest::addColumn<QString>("endpunkt");
        QTest::addColumn<QJsonObject>("inhalt");
        QTest::addColumn<int>("status");
        QTest::newRow("start ohne Namen") << "start" << QJsonObject() << 400;
        QTest::newRow("unbekannte Anfrage")
            << "abfrage" << QJsonObject{{"geraete_token", "ab"}} << 404;
        QTest::newRow("unbekannter Token")
            << "code" << QJsonObject{{"werkzeug_token", "ab"}} << 401;
        QTest::newRow("unbekannter Endpunkt") << "anderes" << QJsonObject() << 404;
    }

    void fehlerhafteAnfragen() {
        QFETCH(QString, endpunkt);
        QFETCH(QJsonObject, inhalt);
        QFETCH(int, status);
        const Antwort a = api(endpunkt, inhalt);
        QCOMPARE(a.status, status);
        QVERIFY(!a.inhalt.value("error").toString().isEmpty());
        QVERIFY(!a.inhalt.contains("data"));
    }

    void aufrufFehler_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("code");
        QTest::newRow("keine Zahl") << "acht" << 2;
        QTest::newRow("zu groß") << "70000" << 2;
        QTest::newRow("belegt") << QString::number(QUrl(wurzel).port()) << 1;
    }

    void aufrufFehler() {
        QFETCH(QString, port);
        QFETCH(int, code);
        const Programmlauf p = starte(QStringLiteral(TORVI_DASHBOARD_ATTRAPPE), {port}, {}, {}, 10);
        QCOMPARE(p.code, code);
        QVERIFY(!p.fehler.isEmpty());
        QVERIFY(p.aus.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAttrappe)
#include "tst_attrappe.moc"
