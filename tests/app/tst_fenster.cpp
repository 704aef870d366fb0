#include "app/ansicht.h"
#include "tests/app/bildschirmlos.h"
#include "tests/app/modellumgebung.h"
#include "tests/support/testdaten.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <memory>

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

    // A shown window whose model has loaded the list.
    std::unique_ptr<Hauptansicht> fenster(Modell& m) {
        auto f = std::make_unique<Hauptansicht>(m);
        f->show();
        if (!QTest::qWaitFor([&] { return m.manifest().has_value(); }, 10000)) return nullptr;
        return f;
    }

    static QList<Kachel*> kacheln(const Hauptansicht& f) { return f.findChildren<Kachel*>(); }
    static QPushButton* haupt(const Hauptansicht& f) {
        return f.findChild<QPushButton*>(QStringLiteral("hauptknopf"));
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
    // "Abbrechen", ends with its result, and the log shows its newest line.
    void auftragMitReturn() {
        Modell m(false);
        m.auftragsTakt = Testdaten::kurz();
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
        QTest::keyClick(code, Qt::Key_Return);
        QVERIFY(m.laeuft());
        QCOMPARE(haupt(*f)->text(), QStringLiteral("Abbrechen"));
        QVERIFY(haupt(*f)->isEnabled());
        for (QWidget* w : f->findChildren<QWidget*>()) {
            if (w == haupt(*f) || !w->isVisible()) continue;
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                qobject_cast<QComboBox*>(w))
                QVERIFY2(!w->isEnabled(), qPrintable(w->metaObject()->className()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m.laeuft(), 60000);
        QVERIFY(m.fehler() || m.ergebnis());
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

    // A "start" answer without an address: the code shows, the browser
    // button stays disabled, no phone line, and nothing was opened.
    void verbindenOhneAdresse() {
        dashboard.vorgeben(
            "start",
            {200, R"({"data":{"benutzer_code":"WXYZ-2345","geraete_token":"t1","intervall":2}})"});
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
        QPushButton* browser = nullptr;
        for (const QLabel* l : blatt->findChildren<QLabel*>())
            if (l->isVisible()) texte << l->text();
        for (QPushButton* b : blatt->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Im Browser öffnen")) browser = b;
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
};

BILDSCHIRMLOS_MAIN(TestFenster)
#include "tst_fenster.moc"
