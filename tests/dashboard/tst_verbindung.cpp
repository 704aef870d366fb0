#include "dashboard/dashboard.h"
#include "tests/support/datenordner.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const QString TOKEN = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString ANDERER = QStringLiteral("fedcba9876543210fedcba9876543210");

} // namespace

using Testdaten::lies;
using Testdaten::modus;
using Testdaten::schreibe;

class TestVerbindung : public QObject {
    Q_OBJECT

  private slots:
    void dateiLiegtImDatenordner() {
        Datenordner ordner;
        QCOMPARE(Kern::verbindungsDatei(), ordner.datei(QStringLiteral("verbindung.json")));
    }

    void lesen_data() {
        QTest::addColumn<QByteArray>("inhalt");
        QTest::addColumn<bool>("vorhanden");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("betrieb"); // a null text stands for "none"
        const QString t128 = TOKEN.repeated(4);
        auto mit = [](const QString& token, const char* rest = "") {
            return QStringLiteral(R"({"token":"%1"%2})")
                .arg(token, QString::fromUtf8(rest))
                .toUtf8();
        };
        QTest::newRow("mit Betrieb")
            << mit(TOKEN, R"(,"betrieb":"Solar Huber")") << true << TOKEN << "Solar Huber";
        QTest::newRow("nur Token") << mit(TOKEN) << true << TOKEN << QString();
        QTest::newRow("leerer Betrieb") << mit(TOKEN, R"(,"betrieb":"")") << true << TOKEN << "";
        QTest::newRow("Betrieb ist kein Text")
            << mit(TOKEN, R"(,"betrieb":null)") << true << TOKEN << QString();
        QTest::newRow("fremde Felder und Leerraum")
            << QByteArray("{\n  \"betrieb\": \"B\",\n  \"alt\": 1,\n  \"token\": \"" +
                          t128.toLatin1() + "\"\n}\n")
            << true << t128 << "B";
        QTest::newRow("31 Ziffern") << mit(TOKEN.chopped(1)) << false << QString() << QString();
        QTest::newRow("129 Ziffern")
            << mit(t128 + QLatin1Char('0')) << false << QString() << QString();
        QTest::newRow("Großbuchstaben") << mit(TOKEN.toUpper()) << false << QString() << QString();
        QTest::newRow("kein Hex") << mit(TOKEN.chopped(1) + QLatin1Char('g')) << false << QString()
                                  << QString();
        // The server would receive the line break as part of the token.
        QTest::newRow("Zeilenumbruch am Ende")
            << mit(TOKEN + QStringLiteral("\\n")) << false << QString() << QString();
        QTest::newRow("Token ist eine Zahl")
            << QByteArray(R"({"token":12345})") << false << QString() << QString();
        QTest::newRow("ohne Token")
            << QByteArray(R"({"betrieb":"B"})") << false << QString() << QString();
        QTest::newRow("Liste") << QByteArray("[\"" + TOKEN.toLatin1() + "\"]") << false << QString()
                               << QString();
        QTest::newRow("abgeschnitten") << mit(TOKEN).chopped(1) << false << QString() << QString();
        QTest::newRow("leer") << QByteArray() << false << QString() << QString();
    }

    void lesen() {
        QFETCH(QByteArray, inhalt);
        QFETCH(bool, vorhanden);
        QFETCH(QString, token);
        QFETCH(QString, betrieb);
        Datenordner ordner;
        schreibe(Kern::verbindungsDatei(), inhalt, 0600);
        const std::optional<Verbindung> v = Kern::verbindungLesen();
        QCOMPARE(bool(v), vorhanden);
        if (!v) return;
        QCOMPARE(v->token, token);
        QCOMPARE(bool(v->betrieb), !betrieb.isNull());
        if (v->betrieb) QCOMPARE(*v->betrieb, betrieb);
    }

    void ohneDateiKeineVerbindung() {
        Datenordner ordner;
        QVERIFY(!Kern::verbindungLesen());
        // A folder in place of the file is no connection either.
        QVERIFY(QDir().mkdir(Kern::verbindungsDatei()));
        QVERIFY(!Kern::verbindungLesen());
    }

    void speichernUndWiederLesen_data() {
        QTest::addColumn<QString>("betrieb"); // null: none given
        QTest::addColumn<QString>("gelesen");
        QTest::newRow("mit Betrieb") << "Elektro Gruber & Söhne „Süd“"
                                     << "Elektro Gruber & Söhne „Süd“";
        QTest::newRow("ohne Betrieb") << QString() << "";
        QTest::newRow("leerer Betrieb") << ""
                                        << "";
    }

    void speichernUndWiederLesen() {
        QFETCH(QString, betrieb);
        QFETCH(QString, gelesen);
        Datenordner ordner;
        Kern::verbindungSpeichern(TOKEN, betrieb.isNull() ? std::nullopt
                                                          : std::optional<QString>(betrieb));
        const QJsonObject datei = QJsonDocument::fromJson(lies(Kern::verbindungsDatei())).object();
        QCOMPARE(datei, (QJsonObject{{"token", TOKEN}, {"betrieb", gelesen}}));
        const std::optional<Verbindung> v = Kern::verbindungLesen();
        QVERIFY(v);
        QCOMPARE(v->token, TOKEN);
        QCOMPARE(v->betrieb, std::optional<QString>(gelesen));
        QCOMPARE(modus(Kern::verbindungsDatei()), mode_t(0600));
        // Nothing but the file itself is left in the folder.
        QCOMPARE(QDir(ordner.pfad()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("verbindung.json")});
    }

    // Whatever the old file's rights and the process's umask, the new token
    // only ever sits in a file that the owner alone can read.
    void ueberschreibtMitNurEigenerLeseberechtigung_data() {
        QTest::addColumn<int>("alterModus");
        QTest::addColumn<int>("umask");
        QTest::newRow("0644, umask 022") << 0644 << 022;
        QTest::newRow("0666, umask 0") << 0666 << 0;
        QTest::newRow("0400, umask 077") << 0400 << 077;
    }

    void ueberschreibtMitNurEigenerLeseberechtigung() {
        QFETCH(int, alterModus);
        QFETCH(int, umask);
        Datenordner ordner;
        const QString pfad = Kern::verbindungsDatei();
        schreibe(pfad, QJsonDocument(QJsonObject{{"token", TOKEN}, {"betrieb", "alt"}}).toJson(),
                 mode_t(alterModus));
        struct stat vorher {};
        QCOMPARE(::stat(QFile::encodeName(pfad).constData(), &vorher), 0);
        const mode_t alteMaske = ::umask(mode_t(umask));
        Kern::verbindungSpeichern(ANDERER, QStringLiteral("neu"));
        ::umask(alteMaske);
        QCOMPARE(modus(pfad), mode_t(0600));
        struct stat nachher {};
        QCOMPARE(::stat(QFile::encodeName(pfad).constData(), &nachher), 0);
        // A new file, not the old one rewritten: its wider rights never held the new token.
        QVERIFY(nachher.st_ino != vorher.st_ino);
        QCOMPARE(Kern::verbindungLesen().value_or(Verbindung{}).token, ANDERER);
    }

    // A write that fails half-way leaves the previous connection in place.
    void misslungenesSpeichernBehaeltDieAlteVerbindung() {
        Datenordner ordner;
        Kern::verbindungSpeichern(TOKEN, QStringLiteral("alt"));
        const QByteArray alt = lies(Kern::verbindungsDatei());

        struct rlimit grenze {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &grenze), 0);
        const struct rlimit eng { 200, grenze.rlim_max };
        const auto alterHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &eng), 0);
        Kern::verbindungSpeichern(ANDERER, QString(500, QLatin1Char('x')));
        ::setrlimit(RLIMIT_FSIZE, &grenze);
        std::signal(SIGXFSZ, alterHandler);

        QCOMPARE(lies(Kern::verbindungsDatei()), alt);
        QCOMPARE(QDir(ordner.pfad()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("verbindung.json")});
    }

    void ungueltigerTokenWirdGespeichertAberNichtGelesen() {
        Datenordner ordner;
        Kern::verbindungSpeichern(QStringLiteral("nicht-hex"), QStringLiteral("B"));
        QVERIFY(lies(Kern::verbindungsDatei()).contains("nicht-hex"));
        QVERIFY(!Kern::verbindungLesen());
    }

    void loeschen() {
        Datenordner ordner;
        Kern::verbindungSpeichern(TOKEN, {});
        QVERIFY(Kern::verbindungLesen());
        Kern::verbindungLoeschen();
        QVERIFY(!QFile::exists(Kern::verbindungsDatei()));
        QVERIFY(!Kern::verbindungLesen());
        // Again, with nothing left to delete.
        Kern::verbindungLoeschen();
        QVERIFY(!QFile::exists(Kern::verbindungsDatei()));
    }

    void unbenutzbarerOrdnerBleibtStill() {
        Datenordner echt;
        // A regular file where the folder should be: nothing can be created below it.
        schreibe(echt.datei(QStringLiteral("datei")), "x", 0644);
        qputenv("TORVIFLASH_ORDNER",
                QFile::encodeName(echt.datei(QStringLiteral("datei")) + QStringLiteral("/tf")));
        Kern::verbindungSpeichern(TOKEN, QStringLiteral("B"));
        QVERIFY(!Kern::verbindungLesen());
        Kern::verbindungLoeschen();
        QCOMPARE(lies(echt.datei(QStringLiteral("datei"))), QByteArray("x"));
    }
};

QTEST_GUILESS_MAIN(TestVerbindung)
#include "tst_verbindung.moc"
