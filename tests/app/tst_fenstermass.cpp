#include "tests/app/bildschirmlos.h"
#include "tests/app/fensterhilfen.h"
#include "tests/app/modellumgebung.h"
#include "tests/support/programmlauf.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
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

    // A list with the Lyra alone, and the tool paired with `betrieb`.
    bool verbundenMitLyra(const QString& betrieb) {
        if (!u.listeSchreiben(QJsonObject{
                {"format", 1},
                {"stand", "2025-03-14"},
                {"werkzeug_mac", QJsonObject{{"version", "9.9"}}},
                {"geraete",
                 QJsonArray{QJsonObject{{"id", "lyra"}, {"name", "Lyra"}, {"art", "lyra"}}}}}))
            return false;
        Kern::verbindungSpeichern(u.dashboard.tokenAnlegen(betrieb), betrieb);
        return true;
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

    // Typing into the code field or the WLAN fields, character by character
    // and back, changes the hints beside and below them but never the
    // window's height, and every text keeps the room it needs.
    void hoeheBleibtBeimTippen_data() {
        QTest::addColumn<QString>("geraet");
        QTest::addColumn<bool>("verbunden");
        QTest::addColumn<QString>("feld"); // the field's object name or placeholder
        QTest::addColumn<QString>("text");
        QTest::newRow("Code, nicht verbunden") << "sd" << false << "code"
                                               << "ab2c-d3ef45";
        QTest::newRow("Code, verbunden") << "sd" << true << "code"
                                         << "AB2CD3EF45";
        QTest::newRow("Code bei der Lyra") << "lyra" << false << "code"
                                           << "AB2CD3";
        QTest::newRow("WLAN-Name") << "zero" << false << "WLAN-Name"
                                   << "Werkstatt mit einem sehr langen Namen";
        QTest::newRow("WLAN-Passwort") << "zero" << false << "WLAN-Passwort"
                                       << "geheim12";
    }

    void hoeheBleibtBeimTippen() {
        QFETCH(QString, geraet);
        QFETCH(bool, verbunden);
        QFETCH(QString, feld);
        QFETCH(QString, text);
        const QJsonArray geraete{
            QJsonObject{{"id", "sd"}, {"kurz", "Box"}, {"name", "Box"}, {"art", "sd"}},
            QJsonObject{{"id", "zero"}, {"kurz", "Zero"}, {"name", "Box Zero"}, {"art", "sd_wlan"}},
            QJsonObject{{"id", "lyra"}, {"name", "Lyra"}, {"art", "lyra"}}};
        QVERIFY(u.listeSchreiben(QJsonObject{{"format", 1}, {"geraete", geraete}}));
        if (verbunden)
            Kern::verbindungSpeichern(u.dashboard.tokenAnlegen(QStringLiteral("Solar Nord")),
                                      QStringLiteral("Solar Nord"));
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        for (int i = 0; i < geraete.size(); ++i)
            if (geraete[i].toObject().value("id").toString() == geraet)
                QTest::mouseClick(kacheln(*f).at(i), Qt::LeftButton);
        QLineEdit* eingabe = nullptr;
        for (QLineEdit* e : f->findChildren<QLineEdit*>())
            if (e->objectName() == feld || e->placeholderText() == feld) eingabe = e;
        QVERIFY(eingabe && eingabe->isVisible());
        if (feld == QStringLiteral("WLAN-Passwort")) {
            // A valid name first, so that the password decides the hint.
            for (QLineEdit* e : f->findChildren<QLineEdit*>())
                if (e->placeholderText() == QStringLiteral("WLAN-Name"))
                    QTest::keyClicks(e, QStringLiteral("Werkstatt"));
        }
        setzen();
        const int hoehe = f->height();
        QStringList hinweise;
        auto pruefen = [&](const QString& was) {
            setzen();
            const QString hinweis =
                feld == QStringLiteral("code") ? m.codeHinweis().text : m.wlanHinweis().text;
            if (!hinweise.contains(hinweis)) hinweise << hinweis;
            QVERIFY2(f->height() == hoehe, qPrintable(QStringLiteral("nach „%1“: %2 statt %3 px")
                                                          .arg(was)
                                                          .arg(f->height())
                                                          .arg(hoehe)));
            QVERIFY2(gequetscht(*f).isEmpty(), qPrintable(gequetscht(*f).join(" | ")));
        };
        eingabe->setFocus();
        QString getippt;
        for (const QChar z : text) {
            QTest::keyClick(eingabe, z.toLatin1());
            getippt += z;
            pruefen(getippt);
            if (QTest::currentTestFailed()) return;
        }
        while (!eingabe->text().isEmpty()) {
            QTest::keyClick(eingabe, Qt::Key_Backspace);
            pruefen(eingabe->text());
            if (QTest::currentTestFailed()) return;
        }
        // The hints did change on the way.
        QVERIFY2(hinweise.size() >= 2, qPrintable(hinweise.join(" | ")));
    }

    // The company the tool is paired with, in the header: a name too long
    // for the row ends in "…" within the window, its whole text in the
    // tooltip, and "trennen" stays whole beside it; a short one is whole.
    void betriebImKopf_data() {
        QTest::addColumn<QString>("betrieb");
        QTest::addColumn<bool>("gekuerzt");
        QTest::newRow("kurz") << "Solar Nord" << false;
        QTest::newRow("lang") << "Elektro- und Solartechnik Sonnenschein Gesellschaft mit "
                                 "beschränkter Haftung & Co. KG, Niederlassung Innsbruck-Land"
                              << true;
        QTest::newRow("ein langes Wort")
            << "Elektroinstallationsbetriebsgesellschaftsniederlassungsverwaltung" << true;
    }

    void betriebImKopf() {
        QFETCH(QString, betrieb);
        QFETCH(bool, gekuerzt);
        QVERIFY(verbundenMitLyra(betrieb));
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        setzen();
        const QString text = QStringLiteral("Verbunden mit ") + betrieb;
        QLabel* name = schild(*f, text);
        QPushButton* trennen = knopf(*f, QStringLiteral("trennen"));
        QVERIFY(name && trennen);
        QCOMPARE(f->width(), Hauptansicht::breite);
        QVERIFY(f->minimumSizeHint().width() <= Hauptansicht::breite);
        // Nothing of it is cut off by the window or squeezed by the row.
        const int rechts = Hauptansicht::breite - 28;
        QVERIFY(name->mapTo(f.get(), QPoint(name->width(), 0)).x() <= rechts);
        QVERIFY2(name->width() >= name->minimumSizeHint().width(),
                 qPrintable(QStringLiteral("%1 statt %2 px")
                                .arg(name->width())
                                .arg(name->minimumSizeHint().width())));
        QVERIFY(trennen->mapTo(f.get(), QPoint(trennen->width(), 0)).x() <= rechts);
        QVERIFY(trennen->width() >= trennen->sizeHint().width());
        QCOMPARE(name->width() < name->sizeHint().width(), gekuerzt);
        QCOMPARE(name->toolTip(), gekuerzt ? text : QString());
        QVERIFY2(gequetscht(*f).isEmpty(), qPrintable(gequetscht(*f).join(" | ")));
    }

    // With the update link and the connection line both shown on the right,
    // the brand on the left still starts at the top.
    void kopfLinksOben() {
        QVERIFY(verbundenMitLyra(QStringLiteral("Solar Nord")));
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
