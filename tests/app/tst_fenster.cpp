#include "app/app.h"
#include "tests/app/bildschirmlos.h"
#include "tests/support/dashboard/attrappe.h"
#include "tests/support/datenordner.h"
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
#include <memory>

// The real main window on the offscreen platform, clicked like a user.
class TestFenster : public QObject {
    Q_OBJECT

    QTemporaryDir quelle;
    QTemporaryDir einstellungen;
    std::unique_ptr<Datenordner> daten;
    DashboardAttrappe dashboard;

    bool listeSchreiben(const QJsonArray& geraete) {
        QFile f(quelle.filePath("manifest.json"));
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(QJsonDocument(QJsonObject{{"format", 1}, {"geraete", geraete}}).toJson());
        return true;
    }

    // A shown window whose model has loaded the list.
    std::unique_ptr<Hauptansicht> fenster(Modell& m) {
        auto f = std::make_unique<Hauptansicht>(m);
        QSignalSpy geladen(&m, &Modell::manifestGeaendert);
        f->show();
        if (!geladen.wait(10000)) return nullptr;
        return f;
    }

    static QList<Kachel*> kacheln(const Hauptansicht& f) { return f.findChildren<Kachel*>(); }
    static QPushButton* haupt(const Hauptansicht& f) {
        return f.findChild<QPushButton*>(QStringLiteral("hauptknopf"));
    }

  private slots:
    void initTestCase() {
        QVERIFY(quelle.isValid() && einstellungen.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, einstellungen.path());
        qputenv("TORVIFLASH_QUELLE", quelle.path().toUtf8());
        QVERIFY(dashboard.starten() != 0);
        qputenv("TORVIFLASH_API",
                dashboard.adresse(QStringLiteral("/functions/v1/werkzeug/")).toUtf8());
        qunsetenv("TORVIFLASH_VIRTUELL");
        daten = std::make_unique<Datenordner>();
        QVERIFY(listeSchreiben(
            {QJsonObject{
                 {"id", "zero"}, {"kurz", "Zero"}, {"name", "Box Zero"}, {"art", "sd_wlan"}},
             QJsonObject{{"id", "lyra"},
                         {"name", "Lyra"},
                         {"art", "lyra"},
                         {"vorher", "Lyra an diesen PC anstecken."}},
             QJsonObject{{"id", "leer"}, {"art", "lyra"}}}));
    }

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

    // Long texts wrap or scroll inside the column.
    void langeTexte() {
        QVERIFY(listeSchreiben({QJsonObject{
            {"id", "lang"}, {"name", QString(500, QLatin1Char('x'))}, {"art", "lyra"}}}));
        Modell m(false);
        auto f = fenster(m);
        QVERIFY(f);
        QCOMPARE(f->width(), Hauptansicht::breite);
        QVERIFY(f->sizeHint().width() <= Hauptansicht::breite);
        QVERIFY(listeSchreiben(
            {QJsonObject{
                 {"id", "zero"}, {"kurz", "Zero"}, {"name", "Box Zero"}, {"art", "sd_wlan"}},
             QJsonObject{{"id", "lyra"},
                         {"name", "Lyra"},
                         {"art", "lyra"},
                         {"vorher", "Lyra an diesen PC anstecken."}},
             QJsonObject{{"id", "leer"}, {"art", "lyra"}}}));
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
        QSignalSpy lauf(&m, &Modell::laeuftGeaendert);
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
};

BILDSCHIRMLOS_MAIN(TestFenster)
#include "tst_fenster.moc"
