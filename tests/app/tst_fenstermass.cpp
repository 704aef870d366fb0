#include "tests/app/bildschirmlos.h"
#include "tests/app/fensterhilfen.h"
#include "tests/app/modellumgebung.h"
#include "tests/support/programmlauf.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <functional>

using namespace Fensterhilfen;

namespace {

// One change a technician makes, and the self-test's environment for the
// state it leads to.
struct Schritt {
    QString was;
    std::function<void()> tun;
    Umgebung bild;
};

} // namespace

// The window's measures after ordinary choices: every text gets the height
// it needs, the window is as high as the self-test draws the same state,
// and the pairing sheet keeps its width over the window.
class TestFenstermass : public QObject {
    Q_OBJECT

    Modellumgebung u;
    QTemporaryDir bilder;

    // The height of the self-test's picture of the state `umgebung` names;
    // -1 when it made none.
    int selbsttestHoehe(const Umgebung& umgebung, const QString& name) {
        const QString ziel = bilder.filePath(name + QStringLiteral(".png"));
        Umgebung alles = umgebung;
        alles << qMakePair(QStringLiteral("XDG_CONFIG_HOME"), u.einstellungen.path());
        const Programmlauf lauf = starteProgramm({"--selbsttest", ziel}, alles, 60);
        if (lauf.code != 0) {
            qWarning() << lauf.aus << lauf.fehler;
            return -1;
        }
        const QImage png(ziel);
        return png.isNull() ? -1 : qRound(png.height() / png.devicePixelRatio());
    }

  private slots:
    void initTestCase() { QVERIFY(u.einrichten() && bilder.isValid()); }

    void init() { u.neu(); }

    // Device, segment, WLAN and pairing changed one after another in one
    // window, as a technician does: after each, nothing is squeezed and the
    // window has the self-test's height for the same state.
    void nichtsWirdGequetscht() {
        const QJsonArray geraete{
            QJsonObject{{"id", "zero"}, {"kurz", "Zero"}, {"name", "Box Zero"}, {"art", "sd_wlan"}},
            QJsonObject{{"id", "sd"}, {"kurz", "Box"}, {"name", "Box"}, {"art", "sd"}},
            QJsonObject{{"id", "lyra"},
                        {"name", "Lyra"},
                        {"art", "lyra"},
                        {"vorher", "Lyra mit dem USB-C-Kabel an diesen PC anstecken, eine Minute "
                                   "warten und danach die Taste neben der Buchse nicht drücken."}},
            QJsonObject{{"id", "neu"}, {"kurz", "Neu"}, {"art", "kiste"}}};
        QVERIFY(u.listeSchreiben(QJsonObject{{"format", 1}, {"geraete", geraete}}));
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        const QString token = u.dashboard.tokenAnlegen(QStringLiteral("Solar Nord"));
        QLineEdit* wlanName = nullptr;
        for (QLineEdit* e : f->findChildren<QLineEdit*>())
            if (e->placeholderText() == QStringLiteral("WLAN-Name")) wlanName = e;
        auto* code = f->findChild<QLineEdit*>(QStringLiteral("code"));
        QVERIFY(wlanName && code);
        auto tippen = [](QLineEdit* feld, const QString& text) {
            feld->setFocus();
            QTest::keyClicks(feld, text);
        };
        auto klicken = [&](const QString& text) {
            QPushButton* b = knopf(*f, text);
            QVERIFY2(b, qPrintable(text));
            QTest::mouseClick(b, Qt::LeftButton);
        };
        auto kachel = [&](int i) { QTest::mouseClick(kacheln(*f).at(i), Qt::LeftButton); };
        m.fragen = [](const Frage&) { return 0; };
        const QList<Schritt> schritte{
            {"Zero ohne WLAN-Namen",
             [] {},
             {{"TORVIFLASH_TESTGERAET", "zero"}, {"TORVIFLASH_TESTWLAN", ""}}},
            {"Zero mit gültigem WLAN",
             [&] { tippen(wlanName, QStringLiteral("Werkstatt")); },
             {{"TORVIFLASH_TESTGERAET", "zero"}, {"TORVIFLASH_TESTWLAN", "Werkstatt"}}},
            {"Lyra einrichten", [&] { kachel(2); }, {{"TORVIFLASH_TESTGERAET", "lyra"}}},
            {"Lyra zurücksetzen",
             [&] { klicken(QStringLiteral("Auf Werkszustand zurücksetzen")); },
             {{"TORVIFLASH_TESTGERAET", "lyra"}, {"TORVIFLASH_TESTWERKS", "1"}}},
            {"Lyra wieder einrichten",
             [&] { klicken(QStringLiteral("Einrichten")); },
             {{"TORVIFLASH_TESTGERAET", "lyra"}}},
            {"verbunden, SD ohne Code",
             [&] {
                 // As the pairing sheet leaves it: stored and handed over.
                 Kern::verbindungSpeichern(token, QStringLiteral("Solar Nord"));
                 m.verbindungUebernehmen(token, QStringLiteral("Solar Nord"));
                 kachel(1);
             },
             {{"TORVIFLASH_TESTGERAET", "sd"}}},
            {"ungültiger Code",
             [&] { tippen(code, QStringLiteral("ab2c")); },
             {{"TORVIFLASH_TESTGERAET", "sd"}, {"TORVIFLASH_TESTCODE", "ab2c"}}},
            {"unbekannte Art",
             [&] { kachel(3); },
             {{"TORVIFLASH_TESTGERAET", "neu"}, {"TORVIFLASH_TESTCODE", "ab2c"}}},
            {"getrennt",
             [&] { klicken(QStringLiteral("trennen")); },
             {{"TORVIFLASH_TESTGERAET", "neu"}, {"TORVIFLASH_TESTCODE", "ab2c"}}},
        };
        int n = 0;
        for (const Schritt& s : schritte) {
            s.tun();
            setzen();
            const QStringList zuKnapp = gequetscht(*f);
            QVERIFY2(zuKnapp.isEmpty(), qPrintable(s.was + ": " + zuKnapp.join(" | ")));
            QCOMPARE(f->width(), Hauptansicht::breite);
            const int soll = selbsttestHoehe(s.bild, QStringLiteral("schritt%1").arg(++n));
            QVERIFY2(soll > 0, qPrintable(s.was));
            QVERIFY2(f->height() == soll,
                     qPrintable(QStringLiteral("%1: Fenster %2 px, Selbsttest %3 px")
                                    .arg(s.was)
                                    .arg(f->height())
                                    .arg(soll)));
        }
        QVERIFY(!m.werkzeugToken() && !Kern::verbindungLesen());
    }

    // The sheet keeps its width, so that its heading stays on one line; it
    // opens centred over the window, and its texts fit as they change.
    void blattBreiteUndOrt() {
        QVERIFY(u.listeSchreiben(QJsonObject{
            {"format", 1},
            {"geraete",
             QJsonArray{QJsonObject{{"id", "lyra"}, {"name", "Lyra"}, {"art", "lyra"}}}}}));
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        QPointer<VerbindenAnsicht> blatt = verbindenOeffnen(*f);
        QVERIFY(blatt);
        setzen();
        QCOMPARE(blatt->width(), VerbindenAnsicht::breite);
        const QLabel* titel = schild(*blatt, QStringLiteral("Mit dem Dashboard verbinden"));
        QVERIFY(titel);
        QVERIFY2(titel->height() < 2 * titel->fontMetrics().lineSpacing(),
                 qPrintable(QString::number(titel->height())));
        QVERIFY2(gequetscht(*blatt).isEmpty(), qPrintable(gequetscht(*blatt).join(" | ")));
        const QRect b = blatt->geometry(), h = f->geometry();
        QVERIFY2(qAbs(b.center().x() - h.center().x()) <= 1 && b.top() >= h.top() &&
                     b.bottom() <= h.bottom(),
                 qPrintable(QStringLiteral("Blatt %1,%2 %3x%4 über Fenster %5,%6 %7x%8")
                                .arg(b.x())
                                .arg(b.y())
                                .arg(b.width())
                                .arg(b.height())
                                .arg(h.x())
                                .arg(h.y())
                                .arg(h.width())
                                .arg(h.height())));
        QTest::keyClick(blatt, Qt::Key_Escape);
        QTRY_VERIFY(!blatt);
    }

    // With the update link and the connection line both shown on the right,
    // the brand on the left still starts at the top.
    void kopfLinksOben() {
        QVERIFY(u.listeSchreiben(QJsonObject{
            {"format", 1},
            {"stand", "2025-03-14"},
            {"werkzeug_mac", QJsonObject{{"version", "9.9"}}},
            {"geraete",
             QJsonArray{QJsonObject{{"id", "lyra"}, {"name", "Lyra"}, {"art", "lyra"}}}}}));
        Kern::verbindungSpeichern(u.dashboard.tokenAnlegen(QStringLiteral("Solar Nord")),
                                  QStringLiteral("Solar Nord"));
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        setzen();
        QVERIFY(knopf(*f, QStringLiteral("Neue Fassung 9.9 — jetzt aktualisieren")));
        QVERIFY(knopf(*f, QStringLiteral("trennen")));
        const QLabel* marke = schild(*f, QStringLiteral("TORVI EMS"));
        const QLabel* titel = schild(*f, QStringLiteral("Box bespielen"));
        const QLabel* fassung = schild(*f, m.fassungText());
        QVERIFY(marke && titel && fassung);
        // Each line of the brand as high as its text, the first at the top
        // margin like the version line, the title 2 px below it.
        QCOMPARE(marke->height(), marke->sizeHint().height());
        QCOMPARE(titel->height(), titel->sizeHint().height());
        QCOMPARE(marke->mapTo(f.get(), QPoint(0, 0)).y(), 22);
        QCOMPARE(titel->mapTo(f.get(), QPoint(0, 0)).y(), 22 + marke->height() + 2);
        QCOMPARE(fassung->mapTo(f.get(), QPoint(0, 0)).y(), 22);
    }
};

BILDSCHIRMLOS_MAIN(TestFenstermass)
#include "tst_fenstermass.moc"
