#include "core/core.h"
#include "tests/support/testdaten.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray gzip(const QByteArray& roh, const QString& stufe = QStringLiteral("-6")) {
    QProcess p;
    p.start(QStringLiteral("/bin/gzip"), {QStringLiteral("-c"), QStringLiteral("-n"), stufe});
    p.write(roh);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

// Data that packs to about a third: compressed members then span several of
// the stand-in's 1 MiB reads, so members and reads end at different places.
QByteArray daten(qint64 bytes, quint32 saat) {
    QByteArray roh = Testdaten::zufall(bytes, saat);
    for (qint64 i = 0; i < bytes; i += 4096)
        std::memset(roh.data() + i, 0, size_t(qMin<qint64>(2800, bytes - i)));
    return roh;
}

// All of the image; a beginning of it (a bad trailer comes after all the data); nothing.
enum class Ausgabe { Ganz, Anfang, Nichts };

} // namespace

Q_DECLARE_METATYPE(Ausgabe)

// The gunzip stand-in against what the GNU tool makes of the same file: the
// same exit code, and all of the image or a true beginning of it.
class TestGunzip : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

  private slots:
    void wieDasSystemwerkzeug_data() {
        QTest::addColumn<QByteArray>("datei");
        QTest::addColumn<QByteArray>("roh");
        QTest::addColumn<Ausgabe>("ausgabe");

        const QByteArray a = daten(5 << 20, 1), b = daten(3 << 20, 2);
        const QByteArray ga = gzip(a), gb = gzip(b);
        QTest::newRow("ein Glied") << ga << a << Ausgabe::Ganz;
        QTest::newRow("zwei Glieder über Lesegrenzen") << ga + gb << a + b << Ausgabe::Ganz;
        QTest::newRow("schnellste Stufe") << gzip(a, "-1") << a << Ausgabe::Ganz;
        QTest::newRow("nur Nullen")
            << gzip(QByteArray(9 << 20, '\0')) << QByteArray(9 << 20, '\0') << Ausgabe::Ganz;
        QTest::newRow("leerer Inhalt") << gzip({}) << QByteArray() << Ausgabe::Ganz;
        QTest::newRow("abgeschnitten") << ga.left(ga.size() / 2) << a << Ausgabe::Anfang;
        QTest::newRow("ohne Prüfsummenende") << ga.chopped(4) << a << Ausgabe::Anfang;
        QByteArray kaputt = ga;
        kaputt[kaputt.size() - 6] = char(kaputt[kaputt.size() - 6] ^ 0x55); // CRC-32
        QTest::newRow("falsche Prüfsumme") << kaputt << a << Ausgabe::Anfang;
        QTest::newRow("Müll danach") << ga + "kein gzip" << a << Ausgabe::Ganz;
        QTest::newRow("unkomprimiert") << a.left(1 << 20) << a << Ausgabe::Nichts;
        QTest::newRow("leere Datei") << QByteArray() << a << Ausgabe::Nichts;
    }

    void wieDasSystemwerkzeug() {
        QFETCH(QByteArray, datei);
        QFETCH(QByteArray, roh);
        QFETCH(Ausgabe, ausgabe);
        const QString pfad = Testdaten::schreibe(tmp.filePath(QStringLiteral("bild.gz")), datei);

        const auto wir = Kern::prozessRoh(QStringLiteral(TORVI_STANDINS "/gunzip"),
                                          {QStringLiteral("-c"), pfad}, 60);
        const auto gnu = Kern::prozessRoh(QStringLiteral("/bin/gzip"),
                                          {QStringLiteral("-d"), QStringLiteral("-c"), pfad}, 60);
        QCOMPARE(wir.code, gnu.code);
        QCOMPARE(wir.fehler.isEmpty(), wir.code == 0);
        // Without a file it reads standard input, and gives the same.
        QProcess ueberEingabe;
        ueberEingabe.setStandardInputFile(pfad);
        ueberEingabe.start(QStringLiteral(TORVI_STANDINS "/gunzip"), {QStringLiteral("-c")});
        QVERIFY(ueberEingabe.waitForFinished(600000));
        QCOMPARE(ueberEingabe.exitCode(), wir.code);
        QVERIFY(ueberEingabe.readAllStandardOutput() == wir.aus);
        switch (ausgabe) {
        case Ausgabe::Ganz:
            QVERIFY(wir.aus == roh);
            break;
        case Ausgabe::Anfang:
            QVERIFY(roh.startsWith(wir.aus));
            break;
        case Ausgabe::Nichts:
            QCOMPARE(wir.aus.size(), 0);
            break;
        }
    }

    void mehrereDateienNacheinander() {
        const QByteArray a = daten(1 << 20, 3), b = daten(2 << 20, 4);
        const QString x = Testdaten::schreibe(tmp.filePath(QStringLiteral("x.gz")), gzip(a));
        const QString y = Testdaten::schreibe(tmp.filePath(QStringLiteral("y.gz")), gzip(b));
        const auto lauf = Kern::prozessRoh(QStringLiteral(TORVI_STANDINS "/gunzip"),
                                           {QStringLiteral("-c"), x, y}, 60);
        QCOMPARE(lauf.code, 0);
        QVERIFY(lauf.aus == a + b);
    }

    void fehlendeDatei() {
        const auto lauf =
            Kern::prozessRoh(QStringLiteral(TORVI_STANDINS "/gunzip"),
                             {QStringLiteral("-c"), tmp.filePath(QStringLiteral("fehlt.gz"))}, 60);
        QCOMPARE(lauf.code, 1);
        QVERIFY(lauf.aus.isEmpty());
        QVERIFY(QString::fromUtf8(lauf.fehler).contains(QStringLiteral("lässt sich nicht öffnen")));
    }
};

QTEST_GUILESS_MAIN(TestGunzip)
#include "tst_gunzip.moc"
