#include "download/download.h"
#include "tests/support/datenordner.h"
#include "tests/support/httpserver/pruefserver.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Testdaten::json;
using Testdaten::schreibe;
using Testdaten::sha;

namespace {

const QString A = sha("a");
const QString B = sha("b");
const QString C = sha("c");

// A file in the cache: its name, how many hours ago it changed, its size.
struct CacheDatei {
    QString name;
    int stunden = 0;
    int groesse = 1;
};

QJsonObject listeMit(const QJsonObject& bild) {
    return {{"format", 1}, {"geraete", QJsonArray{QJsonObject{{"id", "box"}, {"image", bild}}}}};
}

void anlegen(const QList<CacheDatei>& dateien) {
    const QDir cache(Kern::ordner("cache"));
    for (const CacheDatei& d : dateien) {
        QFile f(schreibe(cache.filePath(d.name), QByteArray(d.groesse, 'x')));
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime::currentDateTime().addSecs(-3600LL * d.stunden),
                      QFileDevice::FileModificationTime);
    }
}

QStringList inhalt(const QString& unterordner) {
    QStringList namen = QDir(Kern::ordner(unterordner))
                            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    namen.sort();
    return namen;
}

} // namespace

// Cleaning the cache of what the current device list no longer names.
class TestAufraeumen : public QObject {
    Q_OBJECT

  private slots:
    void aufraeumen_data() {
        QTest::addColumn<QJsonObject>("liste");
        QTest::addColumn<QList<CacheDatei>>("dateien");
        QTest::addColumn<QStringList>("bleiben");
        QTest::addColumn<qint64>("frei");
        const QJsonObject nurA = listeMit({{"xz", QJsonObject{{"sha256", A}}}});
        QTest::newRow("Liste ohne Prüfsummen")
            << QJsonObject{{"format", 1}, {"geraete", QJsonArray{QJsonObject{{"id", "x"}}}}}
            << QList<CacheDatei>{{B + ".img.xz", 0, 7}} << QStringList{B + ".img.xz"} << qint64(0);
        QTest::newRow("Prüfsumme keine Zeichenkette")
            << QJsonObject{{"sha256", 5}, {"x", QJsonObject{{"sha256", QJsonArray{}}}}}
            << QList<CacheDatei>{{B + ".img.xz", 0, 7}} << QStringList{B + ".img.xz"} << qint64(0);
        QTest::newRow("nicht mehr genannt")
            << nurA << QList<CacheDatei>{{A + ".img.xz", 0, 5}, {B + ".img.xz", 0, 7}}
            << QStringList{A + ".img.xz"} << qint64(7);
        QTest::newRow("Teil von heute bleibt")
            << nurA << QList<CacheDatei>{{A + ".img.xz.teil", 2, 3}}
            << QStringList{A + ".img.xz.teil"} << qint64(0);
        QTest::newRow("Teil von vorgestern geht")
            << nurA << QList<CacheDatei>{{A + ".img.xz.teil", 72, 3}} << QStringList{} << qint64(3);
        // The pieces of a ranged download that a killed run left behind.
        QTest::newRow("Stücke von heute bleiben")
            << nurA << QList<CacheDatei>{{A + ".img.xz.stuecke.teil", 2, 3}}
            << QStringList{A + ".img.xz.stuecke.teil"} << qint64(0);
        QTest::newRow("Stücke von vorgestern gehen")
            << nurA << QList<CacheDatei>{{A + ".img.xz.stuecke.teil", 72, 3}} << QStringList{}
            << qint64(3);
        QTest::newRow("alte fertige Datei bleibt")
            << nurA << QList<CacheDatei>{{A + ".img.xz", 24 * 400, 3}} << QStringList{A + ".img.xz"}
            << qint64(0);
        QTest::newRow("Name mit Punkt am Anfang")
            << nurA << QList<CacheDatei>{{".versteckt", 0, 4}} << QStringList{} << qint64(4);
        QTest::newRow("Großbuchstaben im Namen")
            << nurA << QList<CacheDatei>{{A.toUpper() + ".zip", 0, 4}}
            << QStringList{A.toUpper() + ".zip"} << qint64(0);
        QTest::newRow("rohe Prüfsumme schützt")
            << listeMit({{"sha256_roh", C.toUpper()}, {"sha256", A}})
            << QList<CacheDatei>{{C + ".img", 0, 9}, {B + ".img.gz", 0, 2}}
            << QStringList{C + ".img"} << qint64(2);
        QTest::newRow("tief in Listen und Objekten")
            << QJsonObject{{"geraete", QJsonArray{}},
                           {"fremd",
                            QJsonObject{{"adb_mac", QJsonArray{QJsonObject{{"sha256", B}}}}}}}
            << QList<CacheDatei>{{A + ".zip", 0, 6}, {B + ".zip", 0, 8}} << QStringList{B + ".zip"}
            << qint64(6);
    }

    void aufraeumen() {
        QFETCH(QJsonObject, liste);
        QFETCH(QList<CacheDatei>, dateien);
        QFETCH(qint64, frei);
        Datenordner ordner;
        anlegen(dateien);
        QCOMPARE(Kern::aufraeumen(liste), frei);
        QStringList bleiben = inhalt("cache");
        QTEST(bleiben, "bleiben");
        // A direct record: the date, one blank and the text, no time of day.
        static const QRegularExpression satz(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d Zwischenspeicher aufgeräumt: 0 MB frei$"),
            QRegularExpression::MultilineOption);
        QCOMPARE(satz.match(ordner.protokoll()).hasMatch(), frei > 0);
    }

    void ordnerImCacheUndWerkzeuge() {
        Datenordner ordner;
        const QJsonObject liste = listeMit({{"sha256", A}});
        schreibe(QDir(Kern::ordner("cache")).filePath("fremd/innen.bin"), "x");
        const qint64 ordnerEintrag =
            QFileInfo(QDir(Kern::ordner("cache")).filePath("fremd")).size();
        const QDir werkzeug(Kern::ordner("werkzeug"));
        schreibe(werkzeug.filePath(A.left(12).toUpper() + "/adb"), "x");
        schreibe(werkzeug.filePath(B.left(12) + "/adb"), QByteArray(5000, 'x'));
        schreibe(werkzeug.filePath("lose.txt"), "x");
        const qint64 frei = Kern::aufraeumen(liste);
        QCOMPARE(inhalt("cache"), QStringList{});
        QCOMPARE(inhalt("werkzeug"), QStringList{A.left(12).toUpper()});
        // A folder counts with the size of its own entry; tool folders not at all.
        QCOMPARE(frei, ordnerEintrag);
    }

    void kommandozeile_data() {
        QTest::addColumn<QStringList>("argumente");
        QTest::addColumn<bool>("listeDa");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("aus");
        QTest::newRow("räumt auf")
            << QStringList{"--aufraeumen"} << true << 0 << QByteArray("FREI: 7\n");
        QTest::newRow("andere Argumente stören nicht")
            << QStringList{"egal", "--aufraeumen", "--wlan-vorschau", "x"} << true << 0
            << QByteArray("FREI: 7\n");
        QTest::newRow("Vorschau hat Vorrang")
            << QStringList{"--aufraeumen", "--wlan-vorschau", "Netz", "geheim123"} << true << 0
            << Kern::wlanConfig("Netz", "geheim123").toUtf8();
        QTest::newRow("keine Liste")
            << QStringList{"--aufraeumen"} << false << 1
            << QByteArray("FEHLER: Der Update-Server ist nicht erreichbar. Internetverbindung "
                          "prüfen. (No such file or directory)\n");
    }

    // The real executable with a local device list.
    void kommandozeile() {
        QFETCH(QStringList, argumente);
        QFETCH(bool, listeDa);
        Datenordner ordner;
        QTemporaryDir quelle;
        if (listeDa)
            schreibe(quelle.filePath("manifest.json"),
                     json(listeMit({{"xz", QJsonObject{{"sha256", A}}}})));
        anlegen({{A + ".img.xz", 0, 5}, {B + ".img.xz", 0, 7}});
        const Programmlauf lauf = starteProgramm(argumente, {{"TORVIFLASH_QUELLE", quelle.path()}});
        QTEST(lauf.code, "code");
        QTEST(lauf.aus, "aus");
        QCOMPARE(lauf.fehler, QByteArray());
        QCOMPARE(inhalt("cache").size(), lauf.aus.startsWith("FREI") ? 1 : 2);
    }

    // A device list that never ends is given up at its size limit.
    void endloseListe() {
        Datenordner ordner;
        Pruefserver server;
        server.datei("manifest.json", "{\"format\": 1, \"geraete\": [" + QByteArray(4096, ' '));
        server.stoerung("manifest.json", Pruefserver::fehler(Pruefserver::Art::Endlos));
        const Programmlauf lauf =
            starteProgramm({"--aufraeumen"}, {{"TORVIFLASH_QUELLE", server.basis()}}, 60);
        QCOMPARE(lauf.code, 1);
        QCOMPARE(QString::fromUtf8(lauf.aus),
                 QStringLiteral("FEHLER: Der Update-Server ist nicht erreichbar. "
                                "Internetverbindung prüfen. (Die Geräteliste ist größer als 8 MB "
                                "und wird nicht gelesen. Bitte die Geräteliste berichtigen "
                                "lassen.)\n"));
    }

    // The data folder holds programs that are run: no one else may put files there.
    void ordnerNurFuerMich() {
        Datenordner ordner;
        QTemporaryDir quelle;
        schreibe(quelle.filePath("manifest.json"), json(listeMit({{"sha256", A}})));
        const QString daten = ordner.datei("neu/daten");
        const mode_t vorher = ::umask(0);
        const Programmlauf lauf = starteProgramm(
            {"--aufraeumen"}, {{"TORVIFLASH_QUELLE", quelle.path()}, {"TORVIFLASH_ORDNER", daten}});
        ::umask(vorher);
        QCOMPARE(lauf.aus, QByteArray("FREI: 0\n"));
        for (const QString& pfad :
             {ordner.datei("neu"), daten, daten + "/cache", daten + "/werkzeug"})
            QCOMPARE(Testdaten::modus(pfad), mode_t(0700));
    }
};

QTEST_GUILESS_MAIN(TestAufraeumen)
#include "tst_aufraeumen.moc"
