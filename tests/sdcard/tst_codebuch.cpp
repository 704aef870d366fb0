#include "sdcard/sdcard.h"
#include "tests/support/datenordner.h"
#include "tests/support/testdaten.h"

#include <QDateTime>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTest>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// The file's permission bits as the system has them.
int modus(const QString& pfad) {
    struct stat st {};
    if (::stat(QFile::encodeName(pfad).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

QByteArray hmac(const QByteArray& schluessel, const QByteArray& code) {
    return QMessageAuthenticationCode::hash(code, schluessel, QCryptographicHash::Sha256).toHex();
}

} // namespace

// The record of join codes written onto proven cards: a keyed hash per code
// in the data folder, with a key only the user can read.
class TestCodebuch : public QObject {
    Q_OBJECT

    std::unique_ptr<Datenordner> daten;

  private slots:
    void init() { daten = std::make_unique<Datenordner>(); }
    void cleanup() { daten.reset(); }

    void vermerkterCodeWirdErkannt() {
        QVERIFY(!Kern::codeGeschrieben(QStringLiteral("AB2CD3")));
        // Asking makes nothing.
        QVERIFY(!QFile::exists(Kern::codeSchluesselDatei()));
        QVERIFY(!QFile::exists(Kern::codebuchDatei()));

        const qint64 vorher = QDateTime::currentSecsSinceEpoch();
        Kern::codeVermerken(QStringLiteral("AB2CD3"));
        const qint64 nachher = QDateTime::currentSecsSinceEpoch();

        const auto wann = Kern::codeGeschrieben(QStringLiteral("AB2CD3"));
        QVERIFY(wann);
        QVERIFY(wann->toSecsSinceEpoch() >= vorher && wann->toSecsSinceEpoch() <= nachher);
        QVERIFY(!Kern::codeGeschrieben(QStringLiteral("AB2CD4")));
        QVERIFY(!Kern::codeGeschrieben(QStringLiteral("AB2CD3EF45")));
    }

    // The key is random, 32 bytes and the user's alone; the record holds the
    // code's HMAC-SHA256 under that key and never the code.
    void schluesselUndBuch() {
        Kern::codeVermerken(QStringLiteral("AB2CD3"));
        Kern::codeVermerken(QStringLiteral("XY9ZW8UV76"));
        const QString schluesselDatei = Kern::codeSchluesselDatei();
        QCOMPARE(QFileInfo(schluesselDatei).path(), daten->pfad());
        QCOMPARE(modus(schluesselDatei), 0600);
        QCOMPARE(modus(Kern::codebuchDatei()), 0600);
        const QByteArray schluessel = Testdaten::lies(schluesselDatei);
        QCOMPARE(schluessel.size(), 32);

        const QByteArray buch = Testdaten::lies(Kern::codebuchDatei());
        for (const QByteArray& code : {QByteArray("AB2CD3"), QByteArray("XY9ZW8UV76")}) {
            QVERIFY(!buch.contains(code));
            QVERIFY(!buch.contains(code.toLower()));
            QVERIFY(buch.contains(" " + hmac(schluessel, code) + "\n"));
            // A plain hash of the code would give it away to anyone who tries codes.
            QVERIFY(
                !buch.contains(QCryptographicHash::hash(code, QCryptographicHash::Sha256).toHex()));
        }
        QCOMPARE(buch.count('\n'), 2);

        // Another data folder, another key.
        Datenordner anderer;
        Kern::codeVermerken(QStringLiteral("AB2CD3"));
        QVERIFY(Testdaten::lies(Kern::codeSchluesselDatei()) != schluessel);
    }

    // The last time a code was written is the one named.
    void letztesMalZaehlt() {
        Kern::codeVermerken(QStringLiteral("AB2CD3"));
        const QByteArray schluessel = Testdaten::lies(Kern::codeSchluesselDatei());
        const QByteArray h = hmac(schluessel, "AB2CD3");
        Testdaten::schreibe(Kern::codebuchDatei(), "1800000000 " + h + "\n1900000000 " + h +
                                                       "\n1700000000 " + h + "\n1950000000 " +
                                                       hmac(schluessel, "XY9ZW8") + "\n");
        QCOMPARE(Kern::codeGeschrieben(QStringLiteral("AB2CD3"))->toSecsSinceEpoch(),
                 qint64(1900000000));
    }

    // Cards of one job note their codes at the same time: none is lost.
    void gleichzeitigVermerkt() {
        std::vector<std::thread> faeden;
        for (int i = 0; i < 8; ++i)
            faeden.emplace_back(
                [i] { Kern::codeVermerken(QStringLiteral("AB2CD%1").arg(QChar('2' + i))); });
        for (std::thread& f : faeden)
            f.join();
        for (int i = 0; i < 8; ++i)
            QVERIFY(Kern::codeGeschrieben(QStringLiteral("AB2CD%1").arg(QChar('2' + i))));
        QCOMPARE(Testdaten::lies(Kern::codebuchDatei()).count('\n'), 8);
    }

    // A record whose key is gone or damaged cannot be read: the sentence says
    // what to do, and nothing is written over the record.
    void schluesselFehltOderIstBeschaedigt_data() {
        QTest::addColumn<QByteArray>("schluessel"); // empty: none
        QTest::newRow("fehlt") << QByteArray();
        QTest::newRow("zu kurz") << QByteArray(31, 'k');
        QTest::newRow("leer") << QByteArray("");
    }

    void schluesselFehltOderIstBeschaedigt() {
        QFETCH(QByteArray, schluessel);
        Kern::codeVermerken(QStringLiteral("AB2CD3"));
        QFile::remove(Kern::codeSchluesselDatei());
        if (!schluessel.isNull()) Testdaten::schreibe(Kern::codeSchluesselDatei(), schluessel);
        const QByteArray buch = Testdaten::lies(Kern::codebuchDatei());
        const QString satz =
            QStringLiteral("Der Schlüssel %1 der Liste der geschriebenen Beitrittscodes fehlt "
                           "oder ist beschädigt. Bitte ihn und %2 löschen; Torvi Flash beginnt "
                           "dann eine neue Liste und kennt die früher geschriebenen Codes nicht "
                           "mehr.")
                .arg(Kern::codeSchluesselDatei(), Kern::codebuchDatei());
        for (int versuch = 0; versuch < 2; ++versuch) {
            try {
                if (versuch == 0)
                    Kern::codeGeschrieben(QStringLiteral("AB2CD3"));
                else
                    Kern::codeVermerken(QStringLiteral("XY9ZW8"));
                QFAIL("Kein Fehler");
            } catch (const TFFehler& e) {
                QCOMPARE(QString::fromUtf8(e.what()), satz);
            }
        }
        QCOMPARE(Testdaten::lies(Kern::codebuchDatei()), buch);
        QCOMPARE(Testdaten::lies(Kern::codeSchluesselDatei()), schluessel);
    }
};

QTEST_GUILESS_MAIN(TestCodebuch)
#include "tst_codebuch.moc"
