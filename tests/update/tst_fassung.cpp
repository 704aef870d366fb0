#include "update/update.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Which announced versions count as newer than the running 1.5.3, and
// where a bundle may replace itself.
class TestFassung : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    const QString app = QStringLiteral("Torvi Flash.app");

  private slots:
    void neuer_data() {
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<bool>("erwartet");
        QTest::newRow("1.5.10, zweistellig") << std::optional<QString>("1.5.10") << true;
        QTest::newRow("1.5.4") << std::optional<QString>("1.5.4") << true;
        QTest::newRow("1.6") << std::optional<QString>("1.6") << true;
        QTest::newRow("2") << std::optional<QString>("2") << true;
        QTest::newRow("leere Stücke") << std::optional<QString>("1..5..4.") << true;
        QTest::newRow("1.5.3.1") << std::optional<QString>("1.5.3.1") << true;
        QTest::newRow("1.5.3.0") << std::optional<QString>("1.5.3.0") << false;
        QTest::newRow("1.5.3") << std::optional<QString>("1.5.3") << false;
        QTest::newRow("1.5") << std::optional<QString>("1.5") << false;
        QTest::newRow("1.4.99") << std::optional<QString>("1.4.99") << false;
        QTest::newRow("3-beta zählt als 0") << std::optional<QString>("3-beta") << false;
        QTest::newRow("Buchstabe vorn") << std::optional<QString>("1.5.v9") << false;
        QTest::newRow("Vorzeichen") << std::optional<QString>("1.5.+9") << false;
        // Only digits and dots make a version, whatever the pieces would read as.
        QTest::newRow("Weg hinaus") << std::optional<QString>("2.0/../../x") << false;
        QTest::newRow("Zusatz") << std::optional<QString>("2.0-rc1") << false;
        QTest::newRow("Leerzeichen") << std::optional<QString>(" 2.0") << false;
        QTest::newRow("fremde Ziffer") << std::optional<QString>(QString::fromUtf8("٢")) << false;
        QTest::newRow("nur Punkte") << std::optional<QString>("...") << false;
        QTest::newRow("leer") << std::optional<QString>("") << false;
        QTest::newRow("fehlt") << std::optional<QString>() << false;
    }

    void neuer() {
        QFETCH(std::optional<QString>, version);
        QFETCH(bool, erwartet);
        QCOMPARE(Kern::neuer(version), erwartet);
    }

    void eigeneApp_data() {
        QTest::addColumn<QString>("ort");
        QTest::addColumn<QString>("grund");
        const QString versetzt = QStringLiteral(
            "Die App läuft noch aus der heruntergeladenen Datei. Bitte „Torvi Flash“ in den "
            "Ordner „Programme“ ziehen, von dort starten und dann aktualisieren.");
        QDir().mkpath(tmp.filePath("frei/" + app));
        QTest::newRow("Bauordner") << tmp.filePath("bin") << "Das Werkzeug läuft nicht als App.";
        QTest::newRow("Volumes") << "/Volumes/Torvi Flash/" + app << versetzt;
        QTest::newRow("AppTranslocation")
            << "/private/var/folders/x/AppTranslocation/1234/d/" + app << versetzt;
        QTest::newRow("Ordner fehlt") << tmp.filePath("gibtsnicht/" + app)
                                      << "Keine Schreibrechte auf „" + tmp.filePath("gibtsnicht") +
                                             "“. Bitte die neue Fassung aus dem Dashboard laden "
                                             "(„Plexon hinzufügen“).";
        QTest::newRow("beschreibbar") << tmp.filePath("frei/" + app) << QString();
    }

    void eigeneApp() {
        QFETCH(QString, ort);
        QFETCH(QString, grund);
        const Kern::EigeneApp e = Kern::eigeneAppAn(ort);
        QCOMPARE(e.app.has_value(), grund.isEmpty());
        QCOMPARE(e.grund.value_or(QString()), grund);
        if (e.app) QCOMPARE(*e.app, ort);
    }
};

QTEST_APPLESS_MAIN(TestFassung)
#include "tst_fassung.moc"
