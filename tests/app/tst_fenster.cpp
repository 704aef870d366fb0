#include "tests/app/bildschirmlos.h"
#include "tests/app/fensterhilfen.h"
#include "tests/app/modellumgebung.h"
#include "tests/support/testdaten.h"

#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <memory>

using namespace Fensterhilfen;

// The real main window on the offscreen platform, clicked like a user.
class TestFenster : public QObject {
    Q_OBJECT

    Modellumgebung u;
    DashboardAttrappe& dashboard = u.dashboard;

    static QJsonArray standardListe() {
        return {
            QJsonObject{{"id", "zero"}, {"kurz", "Zero"}, {"name", "Box Zero"}, {"art", "sd_wlan"}},
            QJsonObject{{"id", "lyra"},
                        {"name", "Lyra"},
                        {"art", "lyra"},
                        {"vorher", "Lyra an diesen PC anstecken."}},
            QJsonObject{{"id", "leer"}, {"art", "lyra"}}};
    }

    bool listeSchreiben(const QJsonArray& geraete) {
        return u.listeSchreiben(QJsonObject{{"format", 1}, {"geraete", geraete}});
    }

  private slots:
    void initTestCase() { QVERIFY(u.einrichten()); }

    void init() { QVERIFY(listeSchreiben(standardListe())); }

    // Tiles, sections and hints follow the choice; the window never grows
    // wider than its column.
    void kachelnUndAbschnitte() {
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        const auto k = kacheln(*f);
        QCOMPARE(k.size(), 3);
        QCOMPARE(k[0]->text(), QStringLiteral("Zero"));
        QCOMPARE(k[2]->text(), QStringLiteral("?"));
        QVERIFY(k[0]->aktiv());
        QVERIFY(f->findChild<QComboBox*>()->isVisible());
        QCOMPARE(f->findChild<QComboBox*>()->count(), 1);
        QTest::mouseClick(k[1], Qt::LeftButton);
        QCOMPARE(m.geraetIndex(), 1);
        QVERIFY(k[1]->aktiv() && !k[0]->aktiv());
        QVERIFY(!f->findChild<QComboBox*>()->isVisible());
        QStringList texte;
        for (const QLabel* l : f->findChildren<QLabel*>())
            if (l->isVisible()) texte << l->text();
        QVERIFY2(texte.contains("Lyra an diesen Mac anstecken."), qPrintable(texte.join('|')));
        QCOMPARE(haupt(*f)->text(), QStringLiteral("Start"));
        for (QPushButton* b : f->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Auf Werkszustand zurücksetzen"))
                QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY(m.werkszustand());
        QCOMPARE(haupt(*f)->text(), QStringLiteral("Zurücksetzen"));
        const auto codeFeld = f->findChildren<QLineEdit*>();
        for (const QLineEdit* e : codeFeld)
            if (e->echoMode() == QLineEdit::Normal && e->placeholderText().isEmpty())
                QVERIFY(!e->isVisible());
        QCOMPARE(f->width(), Hauptansicht::breite);
    }

    // Long texts wrap or scroll inside the column: a 500-character device
    // name, a two-line status text, a 10,000-line log with a line far wider
    // than the box. The log shows its newest line after each change.
    void langeTexte() {
        const QString lang(500, QLatin1Char('x'));
        QVERIFY(u.listeSchreiben(
            QJsonObject{{"format", 1},
                        {"stand", "2025-03-14"},
                        {"geraete", QJsonArray{QJsonObject{{"id", "lang"},
                                                           {"name", lang},
                                                           {"art", "lyra"},
                                                           {"vorher", lang + " " + lang}},
                                               QJsonObject{{"id", "sd"}, {"art", "sd"}}}}}));
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        QVERIFY(m.fassungText().contains(QLatin1Char('\n')));
        auto passt = [&] {
            QCoreApplication::processEvents();
            return f->width() == Hauptansicht::breite &&
                   f->sizeHint().width() <= Hauptansicht::breite &&
                   f->minimumSizeHint().width() <= Hauptansicht::breite;
        };
        QVERIFY(passt());
        for (const QLabel* l : f->findChildren<QLabel*>()) {
            if (!l->isVisible()) continue;
            QVERIFY2(l->mapTo(f.get(), QPoint(l->width(), 0)).x() <= Hauptansicht::breite,
                     qPrintable(l->text().left(40)));
            if (l->text() == m.fassungText())
                QVERIFY(l->height() >= 2 * l->fontMetrics().lineSpacing());
        }

        auto* log = f->findChild<QPlainTextEdit*>(QStringLiteral("protokoll"));
        // The log and the code field use the system's own monospaced font,
        // judged by what it draws: whatever font the machine picks for it,
        // every character advances the same. (Which fonts claim to be
        // fixed-pitch differs from machine to machine.)
        const QString fest = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        for (const QWidget* w : {static_cast<QWidget*>(log), f->findChild<QWidget*>("code")}) {
            QCOMPARE(w->font().family(), fest);
            const QFontMetricsF masse(w->font());
            const qreal breite = masse.horizontalAdvance(QLatin1Char('m'));
            for (const QChar z : QStringLiteral("iW0.:|AB2CD3"))
                QVERIFY2(qAbs(masse.horizontalAdvance(z) - breite) < 0.01,
                         qPrintable(QStringLiteral("„%1“: %2 statt %3 px")
                                        .arg(z)
                                        .arg(masse.horizontalAdvance(z))
                                        .arg(breite)));
        }
        QStringList zeilen;
        for (int i = 0; i < 10000; ++i)
            zeilen
                << QStringLiteral("12:00:%1  Zeile %2").arg(i % 60, 2, 10, QLatin1Char('0')).arg(i);
        zeilen << QStringLiteral("12:01:00  ") + QString(2000, QLatin1Char('y'));
        m.setzeProtokoll(zeilen);
        QVERIFY(passt());
        QCOMPARE(log->height(), 66);
        QCOMPARE(log->document()->blockCount(), 10001);
        QScrollBar* leiste = log->verticalScrollBar();
        QVERIFY(leiste->maximum() > 0);
        QCOMPARE(leiste->value(), leiste->maximum());
        QCOMPARE(log->horizontalScrollBar()->maximum(), 0); // the wide line wraps
        zeilen << QStringLiteral("12:01:01  Letzte Zeile");
        m.setzeProtokoll(zeilen);
        QCOMPARE(leiste->value(), leiste->maximum());
        QVERIFY(log->cursorForPosition(log->viewport()->rect().bottomLeft() - QPoint(-2, 8))
                    .block()
                    .text()
                    .endsWith(QStringLiteral("Letzte Zeile")));

        QVERIFY(listeSchreiben(standardListe()));
    }

    // Type a code, press Return: the job runs with every control locked but
    // "Abbrechen", and tiles and code field look it; it ends with its result,
    // asks for attention once, and the log shows its newest line.
    void auftragMitReturn() {
        Modell m(false);
        m.auftragsTakt = Testdaten::kurz();
        int aufmerksamkeit = 0;
        m.aufmerken = [&] { ++aufmerksamkeit; };
        auto f = fenster(m);
        QVERIFY(f);
        QTest::mouseClick(kacheln(*f)[1], Qt::LeftButton);
        QLineEdit* code = nullptr;
        for (QLineEdit* e : f->findChildren<QLineEdit*>())
            if (e->isVisible() && e->placeholderText().isEmpty()) code = e;
        QVERIFY(code);
        QVERIFY(!haupt(*f)->isEnabled());
        code->setFocus();
        QTest::keyClicks(code, QStringLiteral("ab2c-d3"));
        QCOMPARE(m.code(), QStringLiteral("ab2c-d3"));
        QVERIFY(haupt(*f)->isEnabled());
        // Titles and the typed code are drawn dark while they take input and
        // lighter, never in the dark colour, while locked. (How close thin
        // strokes come to a colour depends on the font: compared, not matched.)
        Kachel* lyra = kacheln(*f)[1];
        const int lyraFrei = dunkelster(*lyra), codeFrei = dunkelster(*code);
        QTest::keyClick(code, Qt::Key_Return);
        QVERIFY(m.laeuft());
        setzen();
        QCOMPARE(pixel(*lyra, Farbe::dunkel()), 0);
        QCOMPARE(pixel(*kacheln(*f)[0], Farbe::dunkel()), 0);
        QCOMPARE(pixel(*code, Farbe::dunkel()), 0);
        const int lyraGesperrt = dunkelster(*lyra), codeGesperrt = dunkelster(*code);
        QVERIFY(lyraGesperrt > lyraFrei && codeGesperrt > codeFrei);
        QCOMPARE(haupt(*f)->text(), QStringLiteral("Abbrechen"));
        QVERIFY(haupt(*f)->isEnabled());
        for (QWidget* w : f->findChildren<QWidget*>()) {
            if (w == haupt(*f) || !w->isVisible()) continue;
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                qobject_cast<QComboBox*>(w))
                QVERIFY2(!w->isEnabled(), qPrintable(w->metaObject()->className()));
        }
        QCOMPARE(aufmerksamkeit, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m.laeuft(), 60000);
        QCOMPARE(aufmerksamkeit, 1);
        QVERIFY(m.fehler() || m.ergebnis());
        setzen();
        QVERIFY(dunkelster(*lyra) < lyraGesperrt && dunkelster(*code) < codeGesperrt);
        auto* log = f->findChild<QPlainTextEdit*>(QStringLiteral("protokoll"));
        QVERIFY(log->toPlainText().endsWith(m.protokoll().last()));
        QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
        QCOMPARE(haupt(*f)->text(), QStringLiteral("Start"));
    }

    // The pairing sheet through its buttons: the code appears, "Fertig" after
    // the dashboard confirmed, Escape closes it and ends the polling.
    void verbinden() {
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        QList<QUrl> geoeffnet;
        auto oeffnen = [&] {
            QPushButton* link = nullptr;
            for (QPushButton* b : f->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Mit Dashboard verbinden")) link = b;
            if (!link || !link->isVisible()) return static_cast<VerbindenAnsicht*>(nullptr);
            QTest::mouseClick(link, Qt::LeftButton);
            auto* blatt = f->findChild<VerbindenAnsicht*>();
            if (blatt)
                blatt->paarung().oeffner = [&](const QUrl& url) {
                    geoeffnet << url;
                    return true;
                };
            return blatt;
        };
        auto knopf = [](VerbindenAnsicht* blatt, const QString& text) -> QPushButton* {
            for (QPushButton* b : blatt->findChildren<QPushButton*>())
                if (b->text() == text) return b;
            return nullptr;
        };

        QPointer<VerbindenAnsicht> blatt = oeffnen();
        QVERIFY(blatt && m.verbindenOffen());
        QVERIFY(!knopf(blatt, QStringLiteral("Im Browser öffnen"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(blatt->paarung().code() != QStringLiteral("…"), 10000);
        QVERIFY(dashboard.benutzerCodes().size() == 1);
        QStringList texte;
        for (const QLabel* l : blatt->findChildren<QLabel*>())
            texte << l->text();
        QVERIFY(texte.contains(blatt->paarung().code()));
        QTest::keyClick(blatt, Qt::Key_Escape);
        QTRY_VERIFY(!blatt);
        QVERIFY(!m.verbindenOffen());

        blatt = oeffnen();
        QVERIFY(blatt);
        QTRY_VERIFY_WITH_TIMEOUT(blatt->paarung().intervallMs() > 0, 10000);
        QVERIFY(dashboard.bestaetigen({}, QStringLiteral("Solar Nord")));
        QTRY_VERIFY_WITH_TIMEOUT(knopf(blatt, QStringLiteral("Fertig")), 40000);
        QVERIFY(!knopf(blatt, QStringLiteral("Im Browser öffnen"))->isEnabled());
        QTest::mouseClick(knopf(blatt, QStringLiteral("Fertig")), Qt::LeftButton);
        QTRY_VERIFY(!blatt);
        QVERIFY(!m.verbindenOffen());
        QCOMPARE(m.betrieb(), QStringLiteral("Solar Nord"));
        m.fragen = [](const Frage&) { return 0; };
        m.trennen();
        QVERIFY(!m.werkzeugToken());
    }

    // A "start" answer without an address, or with one that is no web page:
    // the code shows, the browser button stays disabled, no phone line, and
    // nothing was opened.
    void verbindenOhneAdresse_data() {
        QTest::addColumn<QByteArray>("antwort");
        QTest::newRow("keine") << QByteArray(
            R"({"data":{"benutzer_code":"WXYZ-2345","geraete_token":"t1","intervall":2}})");
        for (const char* adresse : {"file:///usr/bin/xterm", "file:///etc/passwd",
                                    "smb://server/freigabe", "javascript:alert(1)"})
            QTest::addRow("%s", adresse)
                << QJsonDocument(QJsonObject{{"data", QJsonObject{{"benutzer_code", "WXYZ-2345"},
                                                                  {"geraete_token", "t1"},
                                                                  {"intervall", 2},
                                                                  {"adresse", adresse}}}})
                       .toJson();
    }

    void verbindenOhneAdresse() {
        QFETCH(QByteArray, antwort);
        dashboard.vorgeben("start", {200, antwort});
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        m.setzeVerbindenOffen(true);
        QPointer<VerbindenAnsicht> blatt = f->findChild<VerbindenAnsicht*>();
        QVERIFY(blatt);
        QList<QUrl> geoeffnet;
        blatt->paarung().oeffner = [&](const QUrl& url) { return geoeffnet << url, true; };
        QTRY_COMPARE_WITH_TIMEOUT(blatt->paarung().code(), QStringLiteral("WXYZ-2345"), 10000);
        QStringList texte;
        for (const QLabel* l : blatt->findChildren<QLabel*>())
            if (l->isVisible()) texte << l->text();
        QPushButton* browser = knopf(*blatt, QStringLiteral("Im Browser öffnen"));
        QVERIFY(texte.contains(QStringLiteral("WXYZ-2345")));
        QVERIFY(texte.contains(QStringLiteral("Warte auf die Bestätigung im Dashboard …")));
        QVERIFY2(texte.filter(QStringLiteral("Oder am Handy")).isEmpty(),
                 qPrintable(texte.join('|')));
        QVERIFY(browser && !browser->isEnabled());
        QTest::mouseClick(browser, Qt::LeftButton);
        QVERIFY(geoeffnet.isEmpty());
        // Polling goes on against an unknown request until the sheet closes.
        QTRY_VERIFY_WITH_TIMEOUT(blatt->paarung().intervallMs() == 2000, 5000);
        QTest::keyClick(blatt, Qt::Key_Escape);
        QTRY_VERIFY(!blatt);
        QVERIFY(!m.verbindenOffen());
        dashboard.vorgabenLoeschen();
    }

    // A business without a name is no name: the sheet, the header after the
    // pairing and after a restart, and the log all say so in words.
    void betriebOhneNamen_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("leer") << "";
        QTest::newRow("nur Leerzeichen") << "   ";
    }

    void betriebOhneNamen() {
        QFETCH(QString, name);
        u.neu();
        dashboard.intervallSetzen(2);
        {
            Modell m(false);
            auto f = fenster(m);
            QVERIFY(f);
            QPointer<VerbindenAnsicht> blatt = verbindenOeffnen(*f);
            QVERIFY(blatt);
            QVERIFY(dashboard.bestaetigen({}, name, QStringLiteral("Anna")));
            QTRY_VERIFY_WITH_TIMEOUT(knopf(*blatt, QStringLiteral("Fertig")), 20000);
            QVERIFY(schild(*blatt, QStringLiteral("✔  Verbunden mit dem Dashboard.")));
            QTest::mouseClick(knopf(*blatt, QStringLiteral("Fertig")), Qt::LeftButton);
            QTRY_VERIFY(!blatt);
            QVERIFY(schild(*f, QStringLiteral("Verbunden mit dem Dashboard")));
            QVERIFY(!m.betrieb());
            QVERIFY(u.daten->protokoll().contains("Mit dem Dashboard verbunden: ? (Anna)"));
        }
        Modell neu(false);
        auto g = fenster(neu);
        QVERIFY(g);
        QVERIFY(schild(*g, QStringLiteral("Verbunden mit dem Dashboard")));
        QVERIFY(neu.codeHinweis().text.contains(QStringLiteral("bei deinem Betrieb")));
        dashboard.intervallSetzen(QJsonValue(QJsonValue::Undefined));
    }

    // A device of a kind this version does not know: the sentence that asks
    // for a newer version stands where its section would, and Start stays
    // grey, also for Return, whatever else would let it start.
    void unbekannteArtStartetNicht() {
        QVERIFY(u.listeSchreiben(QJsonObject{
            {"format", 1},
            {"geraete",
             QJsonArray{QJsonObject{{"id", "lyra"}, {"name", "Lyra"}, {"art", "lyra"}},
                        QJsonObject{{"id", "neu"}, {"kurz", "Neu"}, {"art", "kiste"}}}}}));
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        auto* code = f->findChild<QLineEdit*>(QStringLiteral("code"));
        code->setFocus();
        QTest::keyClicks(code, QStringLiteral("AB2CD3EF45"));
        setzen();
        QVERIFY(haupt(*f)->isEnabled()); // the Lyra could start
        QTest::mouseClick(kacheln(*f)[1], Qt::LeftButton);
        setzen();
        QVERIFY(schild(*f, QStringLiteral("Diese Geräteart kennt dieses Flash-Werkzeug noch nicht. "
                                          "Bitte die neue Fassung herunterladen.")));
        QVERIFY(!haupt(*f)->isEnabled());
        QCOMPARE(pixel(*haupt(*f), Farbe::gruen()), 0);
        QVERIFY(pixel(*haupt(*f), Farbe::grau()) > 0);
        m.fragen = [](const Frage&) { return 0; };
        code->setFocus();
        QTest::keyClick(code, Qt::Key_Return);
        QTest::mouseClick(haupt(*f), Qt::LeftButton);
        QVERIFY(!m.laeuft());
        QCOMPARE(m.schritt(), QStringLiteral("Bereit"));
    }

    // A confirmation carries the app's name as its title; declining it
    // starts nothing.
    void frageTraegtDenNamen() {
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        QTest::mouseClick(kacheln(*f)[1], Qt::LeftButton);
        QTest::mouseClick(knopf(*f, QStringLiteral("Auf Werkszustand zurücksetzen")),
                          Qt::LeftButton);
        QString titel, nachricht;
        QTimer antworten;
        antworten.setInterval(20);
        connect(&antworten, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            antworten.stop();
            titel = box->windowTitle();
            nachricht = box->text();
            knopf(*box, QStringLiteral("Abbrechen"))->click();
        });
        antworten.start();
        QTest::mouseClick(haupt(*f), Qt::LeftButton);
        QCOMPARE(nachricht, QStringLiteral("Lyra auf Werkszustand zurücksetzen?"));
        QCOMPARE(titel, QStringLiteral("Torvi Flash"));
        QVERIFY(!m.laeuft());
    }

    // The first frame comes before anything else: the device list is asked
    // for only once the window has been drawn.
    void listeNachDemErstenBild() {
        struct Erstbild : QObject {
            Modell& m;
            bool gesehen = false, laedt = false, liste = false;
            explicit Erstbild(Modell& modell) : m(modell) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint && !gesehen) {
                    gesehen = true;
                    laedt = m.laedt();
                    liste = m.manifest().has_value();
                }
                return false;
            }
        };
        Modell m(false);
        Hauptansicht f(m);
        Erstbild erst(m);
        f.installEventFilter(&erst);
        f.show();
        QTRY_VERIFY_WITH_TIMEOUT(m.manifest().has_value(), 10000);
        QVERIFY(erst.gesehen);
        QVERIFY(!erst.laedt && !erst.liste);
    }
};

BILDSCHIRMLOS_MAIN(TestFenster)
#include "tst_fenster.moc"
