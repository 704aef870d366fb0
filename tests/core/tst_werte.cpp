#include "core/core.h"
#include "platform/plattform.h"
#include "tests/support/datenordner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

namespace {

QJsonValue json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// The de_AT grouping separator as the locale data has it.
QString gruppe() {
    return QLocale(QStringLiteral("de_AT")).groupSeparator();
}

} // namespace

class TestWerte : public QObject {
    Q_OBJECT

  private slots:
    void groesse_data() {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << 0.0 << "0 MB";
        QTest::newRow("500 MB") << 524288000.0 << "500 MB";
        QTest::newRow("halbes MB abgerundet zur geraden Zahl") << 524288.0 << "0 MB";
        QTest::newRow("anderthalb MB aufgerundet zur geraden Zahl") << 1572864.0 << "2 MB";
        QTest::newRow("1000 MB gruppiert") << 1048576000.0 << "1" + gruppe() + "000 MB";
        QTest::newRow("knapp unter 1 GB") << 1073741823.0 << "1" + gruppe() + "024 MB";
        QTest::newRow("1 GB") << 1073741824.0 << "1,0 GB";
        QTest::newRow("1,5 GB") << 1610612736.0 << "1,5 GB";
        QTest::newRow("2,25 GB zur geraden Stelle") << 2415919104.0 << "2,2 GB";
        QTest::newRow("31,9 GB") << 34252364185.6 << "31,9 GB";
        QTest::newRow("1000 GB gruppiert") << 1073741824000.0 << "1" + gruppe() + "000,0 GB";
    }

    void groesse() {
        QFETCH(double, bytes);
        QTEST(Kern::groesse(bytes), "text");
    }

    void hex() {
        QCOMPARE(Kern::hex(QByteArray("\x00\xab", 2)), QStringLiteral("00ab"));
        QCOMPARE(Kern::hex(QByteArray()), QString());
    }

    void feldLiestNurDenGenauenTyp_data() {
        QTest::addColumn<QJsonValue>("wert");
        QTest::addColumn<bool>("vorhanden");
        QTest::newRow("Text") << json(R"({"k": "x"})") << true;
        QTest::newRow("Zahl ist kein Text") << json(R"({"k": 4})") << false;
        QTest::newRow("null") << json(R"({"k": null})") << false;
        QTest::newRow("Schlüssel fehlt") << json(R"({"j": "x"})") << false;
        QTest::newRow("keine Tabelle") << QJsonValue(QStringLiteral("k")) << false;
        QTest::newRow("nichts") << QJsonValue(QJsonValue::Undefined) << false;
    }

    void feldLiestNurDenGenauenTyp() {
        QFETCH(QJsonValue, wert);
        QTEST(Kern::feld<QString>(wert, QStringLiteral("k")).has_value(), "vorhanden");
    }

    void zahl_data() {
        QTest::addColumn<QJsonValue>("wert");
        QTest::addColumn<double>("zahl");
        QTest::newRow("ganz") << json(R"({"k": 128})") << 128.0;
        QTest::newRow("Komma") << json(R"({"k": 1.5})") << 1.5;
        QTest::newRow("wahr") << json(R"({"k": true})") << 1.0;
        QTest::newRow("falsch") << json(R"({"k": false})") << 0.0;
        QTest::newRow("Text wird nicht gewandelt") << json(R"({"k": "128"})") << -7.0;
        QTest::newRow("null") << json(R"({"k": null})") << -7.0;
        QTest::newRow("Liste") << QJsonValue(QJsonArray{1}) << -7.0;
    }

    void zahl() {
        QFETCH(QJsonValue, wert);
        QTEST(Kern::zahl(wert, QStringLiteral("k"), -7), "zahl");
    }

    void teileAb_data() {
        QTest::addColumn<QByteArray>("wert");
        QTest::addColumn<bool>("gesetzt");
        QTest::addColumn<qint64>("ergebnis");
        const qint64 standard = 33554432;
        QTest::newRow("nicht gesetzt") << QByteArray() << false << standard;
        QTest::newRow("leer") << QByteArray("") << true << standard;
        QTest::newRow("Ziffern") << QByteArray("1048576") << true << qint64(1048576);
        QTest::newRow("Plus") << QByteArray("+1048576") << true << qint64(1048576);
        QTest::newRow("Minus") << QByteArray("-5") << true << qint64(-5);
        QTest::newRow("null") << QByteArray("0") << true << qint64(0);
        QTest::newRow("Einheit") << QByteArray("32M") << true << standard;
        QTest::newRow("Leerzeichen vorn") << QByteArray(" 5") << true << standard;
        QTest::newRow("Leerzeichen hinten") << QByteArray("5 ") << true << standard;
        QTest::newRow("nur Zeichen") << QByteArray("-") << true << standard;
        QTest::newRow("zwei Zeichen") << QByteArray("+-5") << true << standard;
        QTest::newRow("Gruppierung") << QByteArray("1.000") << true << standard;
        QTest::newRow("größte Zahl")
            << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max();
        QTest::newRow("kleinste Zahl")
            << QByteArray("-9223372036854775808") << true << std::numeric_limits<qint64>::min();
        QTest::newRow("Überlauf") << QByteArray("9223372036854775808") << true << standard;
    }

    void teileAb() {
        QFETCH(QByteArray, wert);
        QFETCH(bool, gesetzt);
        QTEST(teileAbAus(gesetzt ? std::optional(wert) : std::nullopt), "ergebnis");
    }

    void werkzeugApi() {
        QCOMPARE(werkzeugApiAus(QByteArray("")), QString());
        QCOMPARE(werkzeugApiAus(QByteArray("http://127.0.0.1:9/x/")),
                 QStringLiteral("http://127.0.0.1:9/x/"));
        const QString standard = werkzeugApiAus(std::nullopt);
        QVERIFY(standard.startsWith(QStringLiteral("https://")));
        QVERIFY(standard.endsWith(QStringLiteral("/functions/v1/werkzeug/")));
        // The second source lives on the same host as the API.
        QVERIFY(TF_QUELLEN()[1].startsWith(standard.left(standard.indexOf("/functions"))));
    }

    void einmalWerteBleibenFest() {
        qputenv("TORVIFLASH_TEILE_AB", "4096");
        const qint64 erst = TF_TEILE_AB();
        qputenv("TORVIFLASH_TEILE_AB", "8192");
        QCOMPARE(TF_TEILE_AB(), erst);
        QCOMPARE(erst, qint64(4096));
        qunsetenv("TORVIFLASH_TEILE_AB");
    }

    void ordner() {
        Datenordner d;
        QCOMPARE(Kern::ordner(), d.pfad());
        const QString cache = Kern::ordner(QStringLiteral("cache"));
        QCOMPARE(cache, d.pfad() + QStringLiteral("/cache"));
        QVERIFY(QDir(cache).exists());

        // An empty variable counts as unset: the platform's data folder.
        qputenv("TORVIFLASH_ORDNER", "");
        qputenv("XDG_DATA_HOME", QFile::encodeName(d.datei(QStringLiteral("xdg"))));
        QCOMPARE(Kern::ordner(), d.datei(QStringLiteral("xdg/TorviFlash")));
        qunsetenv("XDG_DATA_HOME");
    }

    // Where the program lies, from its executable: both systems walk the same way.
    void appOrtVon_data() {
        QTest::addColumn<QString>("programm");
        QTest::addColumn<QString>("ort");
        QTest::newRow("im Bündel") << "Torvi Flash.app/Contents/MacOS/torviflash"
                                   << "Torvi Flash.app";
        QTest::newRow("ohne Bündel") << "bin/torviflash"
                                     << "bin";
        QTest::newRow("MacOS ohne Contents") << "a/MacOS/torviflash"
                                             << "a/MacOS";
        QTest::newRow("Contents ohne MacOS") << "b/Contents/bin/torviflash"
                                             << "b/Contents/bin";
    }

    void appOrtVon() {
        QFETCH(QString, programm);
        QFETCH(QString, ort);
        QTemporaryDir wurzel;
        QVERIFY(wurzel.isValid());
        const QString pfad = wurzel.filePath(programm);
        QVERIFY(QDir().mkpath(QFileInfo(pfad).path()));
        QVERIFY(QFile(pfad).open(QIODevice::WriteOnly));
        QCOMPARE(Plattform::appOrtVon(pfad), QDir(wurzel.filePath(ort)).absolutePath());
    }
};

QTEST_GUILESS_MAIN(TestWerte)
#include "tst_werte.moc"
