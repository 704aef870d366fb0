#include "platform/plattform.h"
#include "tests/app/bildschirmlos.h"
#include "tests/app/fensterhilfen.h"
#include "tests/support/dashboard/attrappe.h"
#include "tests/support/datenordner.h"
#include "tests/support/karten/boximage.h"
#include "tests/support/karten/kartenbild.h"
#include "tests/support/karten/kartenliste.h"
#include "tests/support/karten/leseschranke.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"
#include "tests/support/wachhalter.h"

#include <QAbstractAnimation>
#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <list>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

constexpr qint64 MiB = 1048576;

const QString GRUEN = QStringLiteral("grün, bereit");
const QString GRAU = QStringLiteral("grau, gesperrt");

// How the window's Start button looks and acts.
QString startKnopf(Hauptansicht& f) {
    Fensterhilfen::setzen();
    QPushButton* start = Fensterhilfen::haupt(f);
    const bool gruen = Fensterhilfen::pixel(*start, Farbe::gruen()) > 0;
    if (gruen && start->isEnabled()) return GRUEN;
    if (!gruen && !start->isEnabled()) return GRAU;
    return QStringLiteral("grün %1, bereit %2").arg(gruen).arg(start->isEnabled());
}

QString kartenFrage(const Medium& m) {
    return QStringLiteral("Alles auf „%1“ wird gelöscht und durch das Image für Testbox ersetzt.")
        .arg(m.anzeige);
}

} // namespace

// The app model with loop-device cards: choosing a card, a whole SD job
// through `start`, declining, cancelling, and keeping the system awake.
class TestModellAuftrag : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit{QStringLiteral("/dev/shm/tf-modell-XXXXXX")};
    QTemporaryDir einstellungen;
    DashboardAttrappe dashboard;
    std::unique_ptr<Datenordner> daten;
    std::unique_ptr<QTemporaryDir> ordner;
    std::unique_ptr<Testkarte> karte;
    Boximage bild;

    QString system() const { return arbeit.filePath(QStringLiteral("system")); }
    QString quelle() const { return arbeit.filePath(QStringLiteral("quelle")); }
    QString wachDatei() const { return QDir(system()).filePath(QStringLiteral("wach.txt")); }

    // Whether the system is being kept awake by us right now.
    bool gehalten() const {
        if (logindDa()) {
            const Programmlauf l = starte(QStringLiteral("systemd-inhibit"), {"--list"});
            return l.aus.contains("Torvi Flash");
        }
        const QByteArray text = Testdaten::lies(wachDatei());
        return text.count("an ") > text.count("los");
    }

    bool aufbauen(qint64 mib = 40, const QList<qint64>& datenAbMib = {20}) {
        ordner = std::make_unique<QTemporaryDir>(arbeit.filePath(QStringLiteral("XXXXXX")));
        Bauplan plan;
        plan.mib = mib;
        plan.datenAbMib = datenAbMib;
        bild = baueBoximage(ordner->path(), plan);
        if (!bild.fehler.isEmpty()) {
            qWarning() << bild.fehler;
            return false;
        }
        const QJsonObject lyra{{"id", "lyra"}, {"name", "Lyra"}, {"art", "lyra"}};
        if (!legeImageAb(quelle(), bild) ||
            !schreibeGeraeteliste(quelle(), {sdEintrag(bild), lyra}))
            return false;
        karte = std::make_unique<Testkarte>(
            Kartenwunsch{.bytes = (mib + 16) * MiB, .ordner = ordner->path()});
        if (!karte->bereit()) {
            qWarning() << karte->fehler();
            return false;
        }
        qputenv("TORVIFLASH_ABBILD", karte->datei().toUtf8());
        QFile::remove(wachDatei());
        return true;
    }

    // A running model in test mode that has found the card and chosen it.
    std::unique_ptr<Modell> modell() {
        auto m = std::make_unique<Modell>(true);
        m->taktMs = 20;
        m->auftragsTakt = Testdaten::kurz();
        m->auftragsTakt.auswurfPause = 0;
        m->auftragsTakt.aushaengePause = 0;
        m->setzeCode(QStringLiteral("ab2c-d3"));
        m->starten();
        return m;
    }

    // The same, paired with the dashboard under `token`, without a typed code.
    std::unique_ptr<Modell> gepaartesModell(const QString& token) {
        auto m = modell();
        m->setzeCode(QString());
        m->verbindungUebernehmen(token, QStringLiteral("Solar Huber"));
        return m;
    }

    // One more blank card in a reader of its own.
    std::unique_ptr<Testkarte> weitereKarte(const QString& name) {
        const QString platz = ordner->filePath(name);
        if (!QDir().mkpath(platz)) return nullptr;
        auto k = std::make_unique<Testkarte>(Kartenwunsch{.bytes = 56 * MiB, .ordner = platz});
        if (k->bereit()) return k;
        qWarning() << k->fehler();
        return nullptr;
    }

    // Ticks the first two rows of the open card list and closes it.
    static void beideAnkreuzen(Kartenliste& liste) {
        QAbstractItemView* eintraege = liste.view();
        for (int i = 0; i < 2; ++i)
            QTest::mouseClick(eintraege->viewport(), Qt::LeftButton, {},
                              eintraege->visualRect(eintraege->model()->index(i, 0)).center());
        liste.hidePopup();
    }

  private slots:
    void initTestCase() {
        if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
        QVERIFY(arbeit.isValid() && einstellungen.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, einstellungen.path());
        // The stand-ins of the build, next to a systemd-inhibit that notes
        // when it holds the lock.
        QVERIFY(QDir().mkpath(system()));
        for (const QFileInfo& f : QDir(QStringLiteral(TORVI_STANDINS)).entryInfoList(QDir::Files))
            QVERIFY(QFile::link(f.absoluteFilePath(), QDir(system()).filePath(f.fileName())));
        Testdaten::schreibe(QDir(system()).filePath(QStringLiteral("systemd-inhibit")), HALTER,
                            0755);
        qputenv("TORVIFLASH_SYSTEM", QFile::encodeName(system()));
        qputenv("TORVIFLASH_QUELLE", QFile::encodeName(quelle()));
        QVERIFY(dashboard.alsWerkzeugApi());
        daten = std::make_unique<Datenordner>();
    }

    void cleanup() {
        karte.reset();
        ordner.reset();
    }

    void cleanupTestCase() { daten.reset(); }

    // The choice follows the cards in the readers, seen in the window: the
    // only card is chosen by itself; when cards come or go, the model's own
    // choice is made anew by the same rule (with several cards, none: Start
    // grey), while the card the technician picked stays chosen as long as it
    // is there.
    void karteWirdGewaehlt() {
        QVERIFY(aufbauen());
        auto m = modell();
        Hauptansicht f(*m);
        f.ohneStart();
        f.show();
        QStringList abbilder{karte->datei()};
        // A card of its own in a reader of its own; it counts once the test
        // image names it.
        std::list<Testkarte> weitere;
        auto einstecken = [&](const QString& name) -> Testkarte* {
            const QString platz = ordner->filePath(name);
            if (!QDir().mkpath(platz)) return nullptr;
            Testkarte& k = weitere.emplace_back(Kartenwunsch{.bytes = 56 * MiB, .ordner = platz});
            if (!k.bereit()) return nullptr;
            abbilder << k.datei();
            qputenv("TORVIFLASH_ABBILD", abbilder.join(':').toUtf8());
            return &k;
        };
        auto kennung = [&](const Testkarte& k) {
            for (const Medium& md : m->medien())
                if (md.disk == k.disk()) return md.kennung;
            return QString();
        };

        QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 1, 20000);
        QCOMPARE(m->medien().first().disk, karte->disk());
        QCOMPARE(m->mediumID(), kennung(*karte));
        QCOMPARE(startKnopf(f), GRUEN);

        // A second card arrives: the one that was alone is no longer the
        // obvious one.
        Testkarte* b = einstecken(QStringLiteral("b"));
        QVERIFY(b);
        QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 2, 20000);
        QVERIFY(m->medienIDs().isEmpty());
        QCOMPARE(startKnopf(f), GRAU);
        // Later scans of the same cards leave it so.
        const qint64 tick = m->zaehler();
        QTRY_VERIFY_WITH_TIMEOUT(m->zaehler() > tick + 14, 20000);
        QVERIFY(m->medienIDs().isEmpty());

        // The technician picks the new card in the list.
        auto* liste = f.findChild<Kartenliste*>(QStringLiteral("kartenliste"));
        QVERIFY(liste && !liste->mehrfach()); // a code is typed: one card
        liste->showPopup();
        QAbstractItemView* eintraege = liste->view();
        QVERIFY(eintraege->isVisible());
        const QRect zeile =
            eintraege->visualRect(eintraege->model()->index(liste->findData(kennung(*b)), 0));
        QTest::mouseClick(eintraege->viewport(), Qt::LeftButton, {}, zeile.center());
        QTRY_VERIFY(!eintraege->isVisible());
        QCOMPARE(m->mediumID(), kennung(*b));
        QCOMPARE(startKnopf(f), GRUEN);

        // A third card comes, the first goes: the pick stays.
        Testkarte* c = einstecken(QStringLiteral("c"));
        QVERIFY(c);
        QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 3, 20000);
        QCOMPARE(m->mediumID(), kennung(*b));
        QVERIFY(karte->abziehen());
        QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 2, 20000);
        QCOMPARE(m->mediumID(), kennung(*b));
        QCOMPARE(startKnopf(f), GRUEN);

        // The picked card goes: the one left is chosen by the rule.
        QVERIFY(b->abziehen());
        QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 1, 20000);
        QCOMPARE(m->medien().first().disk, c->disk());
        QCOMPARE(m->mediumID(), kennung(*c));
        QCOMPARE(startKnopf(f), GRUEN);

        // The last card goes: no choice, nothing to start.
        QVERIFY(c->abziehen());
        QTRY_VERIFY_WITH_TIMEOUT(m->medien().isEmpty(), 20000);
        QVERIFY(!m->mediumID() && !m->medium());
        QCOMPARE(startKnopf(f), GRAU);
        QVERIFY(Fensterhilfen::schild(f, QStringLiteral("Keine SD-Karte gefunden. Karte in den "
                                                        "Kartenleser stecken, sie erscheint "
                                                        "hier von selbst.")));
    }

    void ablehnenAendertNichts() {
        QVERIFY(aufbauen());
        QVERIFY(karte->schreibe(0, QByteArray(MiB, 'x')));
        auto m = modell();
        QTRY_VERIFY_WITH_TIMEOUT(m->medium().has_value(), 20000);
        QList<Frage> fragen;
        m->fragen = [&](const Frage& f) { return fragen.append(f), 1; };
        m->start();
        QCOMPARE(fragen, (QList<Frage>{{"Karte löschen?",
                                        kartenFrage(*m->medium()),
                                        {"Löschen und beschreiben", "Abbrechen"}}}));
        QVERIFY(!m->laeuft());
        QCOMPARE(m->schritt(), QStringLiteral("Bereit"));
        QVERIFY(m->protokoll().isEmpty() && !m->fehler() && !m->ergebnis());
        QTest::qWait(300);
        QCOMPARE(karte->lies(0, MiB), QByteArray(MiB, 'x'));
        QVERIFY(!gehalten());
    }

    void ganzerAuftrag() {
        QVERIFY(aufbauen());
        auto m = modell();
        QTRY_VERIFY_WITH_TIMEOUT(m->medium().has_value(), 20000);
        m->fragen = [](const Frage&) { return 0; };
        QStringList schritte;
        bool waehrendGehalten = false;
        connect(m.get(), &Modell::geaendert, this, [&] {
            if (!schritte.isEmpty() && schritte.last() == m->schritt()) return;
            schritte.append(m->schritt());
            if (m->schritt() == QStringLiteral("Karte wird vorbereitet") ||
                m->schritt() == QStringLiteral("Karte wird beschrieben"))
                waehrendGehalten = waehrendGehalten || gehalten();
        });
        QVERIFY(!gehalten());
        m->start();
        QVERIFY(m->laeuft());
        QCOMPARE(m->schritt(), QStringLiteral("Wird gestartet"));
        QTRY_VERIFY_WITH_TIMEOUT(!m->laeuft(), 120000);
        QVERIFY2(!m->fehler(), qPrintable(m->fehler().value_or(QString())));
        QCOMPARE(m->schritt(), QStringLiteral("SD-Karte fertig"));
        QCOMPARE(m->ergebnis()->titel, QStringLiteral("SD-Karte fertig"));
        QCOMPARE(m->text(), QString());
        QCOMPARE(m->prozent(), -1.0);
        QVERIFY(schritte.contains(QStringLiteral("Karte wird beschrieben")));
        QVERIFY(m->protokoll().last().contains(QStringLiteral("SD-Karte fertig · ")));
        QCOMPARE(fatDatei(karte->datei(), "torvi-code.txt"), QByteArray("AB2CD3\n"));
        QCOMPARE(karte->lies(0, MiB), Testdaten::lies(bild.roh, 0, MiB));
        // Awake exactly while the job ran.
        QVERIFY(waehrendGehalten);
        QVERIFY(!gehalten());
        if (!logindDa())
            QVERIFY(Testdaten::lies(wachDatei())
                        .startsWith("an --what=sleep:idle --who=Torvi Flash --why="));
    }

    // Idle after any number of jobs, in the real window. The bar: its
    // animation, left running at value 0 after a job, woke the idle app at
    // its frame rate. The memory: the allocator kept the large buffers each
    // job freed in the arenas of its threads, and the app grew with every job.
    void ruhtNachAuftraegen() {
        QVERIFY(aufbauen());
        auto m = modell();
        m->fragen = [](const Frage&) { return 0; };
        Hauptansicht f(*m);
        f.ohneStart();
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        auto* balken = f.findChild<QProgressBar*>();
        QVERIFY(balken);
        const auto bewegt = [balken] {
            int n = 0;
            for (const QAbstractAnimation* a : balken->findChildren<QAbstractAnimation*>())
                n += a->state() == QAbstractAnimation::Running;
            return n;
        };

        std::vector<std::unique_ptr<Testkarte>> weitere;
        QList<size_t> haelt; // what the allocator holds for its arenas after each job
        const QStringList codes{"ab2c-d3", "ef4g-h5", "jk6l-m7"};
        for (const QString& code : codes) {
            if (!haelt.isEmpty()) {
                // The next job on a new card.
                const QString dort = ordner->filePath(QString::number(haelt.size()));
                QVERIFY(QDir().mkpath(dort));
                weitere.push_back(
                    std::make_unique<Testkarte>(Kartenwunsch{.bytes = 56 * MiB, .ordner = dort}));
                QVERIFY2(weitere.back()->bereit(), qPrintable(weitere.back()->fehler()));
                qputenv("TORVIFLASH_ABBILD", weitere.back()->datei().toUtf8());
            }
            // A proven job empties the code field: each card gets a code of its own.
            m->setzeCode(code);
            QTRY_VERIFY_WITH_TIMEOUT(m->kannStarten(), 20000);
            QTest::mouseClick(Fensterhilfen::haupt(f), Qt::LeftButton);
            QVERIFY(m->laeuft());
            QCOMPARE(m->prozent(), -1.0);
            // The window draws the job's start before the job can report a step.
            balken->repaint();
            QCOMPARE(balken->maximum(), 0);
            QCOMPARE(bewegt(), 1);

            QTRY_VERIFY_WITH_TIMEOUT(!m->laeuft(), 120000);
            QVERIFY2(!m->fehler(), qPrintable(m->fehler().value_or(QString())));
            Fensterhilfen::setzen();
            balken->repaint();
            QCOMPARE(balken->minimum(), 0);
            QCOMPARE(balken->maximum(), 100);
            QCOMPARE(balken->value(), 0);
            QCOMPARE(bewegt(), 0);
            haelt << mallinfo2().arena;
        }
        // The jobs after the first take nothing more for good; each freed
        // about 20 MiB into the arenas before.
        QVERIFY2(haelt.last() < haelt.first() + size_t(4 * MiB),
                 qPrintable(QStringLiteral("%1 KiB nach dem ersten, %2 KiB nach dem letzten")
                                .arg(haelt.first() / 1024)
                                .arg(haelt.last() / 1024)));
    }

    void getippterCodeGehtVor_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("geholt");
        QTest::newRow("ohne Code: vom Dashboard") << "" << true;
        QTest::newRow("getippter Code") << "ab2c-d3" << false;
    }

    void getippterCodeGehtVor() {
        QFETCH(QString, code);
        QFETCH(bool, geholt);
        QVERIFY(aufbauen());
        dashboard.zuruecksetzen();
        const QString token = dashboard.tokenAnlegen(QStringLiteral("Solar Huber"));
        auto m = modell();
        m->setzeCode(code);
        m->verbindungUebernehmen(token, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(m->kannStarten(), 20000);
        m->fragen = [](const Frage&) { return 0; };
        m->start();
        QTRY_VERIFY_WITH_TIMEOUT(!m->laeuft(), 120000);
        QVERIFY2(!m->fehler(), qPrintable(m->fehler().value_or(QString())));
        const QStringList codes = dashboard.codes(token);
        QCOMPARE(codes.size(), geholt ? 1 : 0);
        QCOMPARE(fatDatei(karte->datei(), "torvi-code.txt"),
                 ((geholt ? codes.value(0) : QStringLiteral("AB2CD3")) + "\n").toUtf8());
        QVERIFY(!m->protokoll().join('\n').contains(token));
    }

    // A token the dashboard revoked meets the job: the job fails with the
    // dashboard's sentence and the window forgets the connection, as the
    // model's own check would. While the job ran the card list looked locked.
    void widerrufenerTokenImAuftrag() {
        QVERIFY(aufbauen());
        dashboard.zuruecksetzen();
        auto m = modell();
        m->setzeCode(QString());
        Fensterhilfen::setzen();
        Hauptansicht f(*m);
        f.show();
        QTRY_VERIFY_WITH_TIMEOUT(m->medium().has_value(), 20000);
        // Paired after the load, so that only the job meets the dashboard.
        const QString token = dashboard.tokenAnlegen(QStringLiteral("Solar Huber"));
        Kern::verbindungSpeichern(token, QStringLiteral("Solar Huber"));
        m->verbindungUebernehmen(token, QStringLiteral("Solar Huber"));
        QVERIFY(dashboard.widerrufen(token));
        Fensterhilfen::setzen();
        QVERIFY(Fensterhilfen::schild(f, QStringLiteral("Verbunden mit Solar Huber")));
        auto* liste = f.findChild<QComboBox*>(QStringLiteral("kartenliste"));
        QVERIFY(liste && Fensterhilfen::pixel(*liste, Farbe::dunkel()) > 0);
        m->fragen = [](const Frage&) { return 0; };
        QTest::mouseClick(Fensterhilfen::haupt(f), Qt::LeftButton);
        QVERIFY(m->laeuft());
        Fensterhilfen::setzen();
        QCOMPARE(Fensterhilfen::pixel(*liste, Farbe::dunkel()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m->laeuft(), 120000);
        QVERIFY2(m->fehler() && m->fehler()->contains(
                                    QStringLiteral("nicht mehr mit dem Dashboard verbunden")),
                 qPrintable(m->fehler().value_or(QString())));
        QCOMPARE(m->schritt(), QStringLiteral("Nicht fertig geworden"));
        QVERIFY(!m->werkzeugToken() && !m->betrieb() && !Kern::verbindungLesen());
        Fensterhilfen::setzen();
        QVERIFY(!Fensterhilfen::schild(f, QStringLiteral("Verbunden mit Solar Huber")));
        QVERIFY(Fensterhilfen::knopf(f, QStringLiteral("Mit Dashboard verbinden")));
    }

    void abbruchBeimSchreiben() {
        QVERIFY(aufbauen(160));
        auto m = modell();
        QTRY_VERIFY_WITH_TIMEOUT(m->medium().has_value(), 20000);
        m->fragen = [](const Frage&) { return 0; };
        bool abgebrochen = false;
        connect(m.get(), &Modell::geaendert, this, [&] {
            if (m->schritt() != QStringLiteral("Karte wird beschrieben") || abgebrochen) return;
            abgebrochen = true;
            QVERIFY(gehalten());
            m->abbrechen();
        });
        m->start();
        QTRY_VERIFY_WITH_TIMEOUT(!m->laeuft(), 120000);
        QVERIFY(abgebrochen);
        QCOMPARE(m->fehler(), QStringLiteral("Abgebrochen."));
        QCOMPARE(m->schritt(), QStringLiteral("Nicht fertig geworden"));
        QCOMPARE(m->text(), QString());
        QCOMPARE(m->prozent(), -1.0);
        QVERIFY(!m->ergebnis());
        QVERIFY(m->protokoll().last().endsWith(QStringLiteral("FEHLER: Abgebrochen.")));
        // An interrupted card never looks finished.
        QCOMPARE(karte->lies(0, MiB), QByteArray(MiB, '\0'));
        QVERIFY(!gehalten());
        // The card list is rebuilt after the run.
        QTRY_VERIFY_WITH_TIMEOUT(m->medium().has_value(), 20000);
    }

    // Two cards ticked in the window's list, one of them counterfeit: one
    // job writes both; the bar follows the job, the log names each card, and
    // the end shows each card's verdict: the good card proven with its own
    // code from the dashboard, the other red with its sentence and its head
    // zeroed.
    void zweiKartenImFenster() {
        // Data in several places, so that a card that stops storing at
        // 24 MiB is judged counterfeit.
        QVERIFY(aufbauen(40, {20, 24, 28, 33}));
        const auto zweite = weitereKarte(QStringLiteral("zweite"));
        QVERIFY(zweite);
        qputenv("TORVIFLASH_ABBILD", (karte->datei() + ":" + zweite->datei()).toUtf8());
        qputenv("TORVIFLASH_STOERUNG", ("ende:24:" + zweite->disk()).toUtf8());
        auto ohneStoerung = qScopeGuard([] { qunsetenv("TORVIFLASH_STOERUNG"); });
        dashboard.zuruecksetzen();
        const QString token = dashboard.tokenAnlegen(QStringLiteral("Solar Huber"));
        auto m = gepaartesModell(token);
        Hauptansicht f(*m);
        f.ohneStart();
        f.show();
        QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 2, 20000);
        Fensterhilfen::setzen();
        auto* liste = f.findChild<Kartenliste*>(QStringLiteral("kartenliste"));
        QVERIFY(liste && liste->mehrfach());
        liste->showPopup();
        Fensterhilfen::setzen();
        beideAnkreuzen(*liste);
        QCOMPARE(m->auswahl(), m->medien());
        QVERIFY(m->kannStarten());

        auto* balken = f.findChild<QProgressBar*>();
        QVERIFY(balken);
        bool balkenFolgt = true;
        double hoechstens = -1;
        connect(m.get(), &Modell::geaendert, this, [&] {
            if (!m->laeuft() || m->prozent() < 0) return;
            hoechstens = qMax(hoechstens, m->prozent());
            balkenFolgt = balkenFolgt && balken->value() == int(qMin(m->prozent(), 100.0));
        });
        m->fragen = [](const Frage&) { return 0; };
        // The good card's read-back waits halfway until the window has shown
        // progress: a job this small is otherwise through between two looks.
        Leseschranke schranke(karte->geraet(), 20 * MiB);
        QTest::mouseClick(Fensterhilfen::haupt(f), Qt::LeftButton);
        QVERIFY(m->laeuft());
        QVERIFY(schranke.wartet());
        QTRY_VERIFY_WITH_TIMEOUT(hoechstens > 0, 60000);
        schranke.frei();
        QTRY_VERIFY_WITH_TIMEOUT(!m->laeuft(), 180000);
        QVERIFY(balkenFolgt);

        const QString gut = karte->disk(), schlecht = zweite->disk();
        QVERIFY2(m->fehler() &&
                     m->fehler()->startsWith(QStringLiteral("Eine von 2 Karten ist nicht fertig.")),
                 qPrintable(m->fehler().value_or(QString())));
        QCOMPARE(m->schritt(), QStringLiteral("Nicht fertig geworden"));
        QCOMPARE(m->karten().size(), 2);
        const Kartenausgang a = m->karten()[0], b = m->karten()[1];
        QCOMPARE(a.disk, gut);
        QVERIFY2(a.fertig, qPrintable(a.fehler));
        QCOMPARE(b.disk, schlecht);
        QVERIFY(!b.fertig);
        QVERIFY2(b.fehler.contains(QStringLiteral("gefälschte Karten")), qPrintable(b.fehler));
        const QString log = m->protokoll().join('\n');
        QVERIFY(log.contains(gut + ": Ziel: ") && log.contains(schlecht + ": Ziel: "));

        Fensterhilfen::setzen();
        QLabel* gruen = Fensterhilfen::schild(f, gut + ": " + a.fertig->text);
        QLabel* rot = Fensterhilfen::schild(f, schlecht + ": " + b.fehler);
        QVERIFY(gruen && rot);
        QVERIFY(Fensterhilfen::pixel(*gruen, Farbe::gruen()) > 0);
        QVERIFY(Fensterhilfen::pixel(*rot, Farbe::rot()) > 0);
        QVERIFY(Fensterhilfen::schild(f, *m->fehler()));

        const QStringList codes = dashboard.codes(token);
        // Each card fetched a code of its own before it was written.
        QCOMPARE(codes.size(), 2);
        const QByteArray drauf = fatDatei(karte->datei(), "torvi-code.txt");
        QVERIFY2(codes.contains(QString::fromUtf8(drauf).trimmed()), drauf.constData());
        QCOMPARE(karte->lies(0, MiB), Testdaten::lies(bild.roh, 0, MiB));
        QCOMPARE(zweite->lies(0, MiB), QByteArray(MiB, '\0'));
    }

    // After a job on two cards ticked in the window the list starts anew:
    // nothing is chosen, neither cards that were ejected (the closed list
    // names no "2 Karten") nor cards that stayed in their readers, and blank
    // cards put in then come up unticked, also in the same readers.
    void nachDemAuftragNichtsGewaehlt_data() {
        QTest::addColumn<bool>("gelingt");
        QTest::newRow("beide fertig und ausgeworfen") << true;
        QTest::newRow("beide gefälscht, noch im Leser") << false;
    }

    void nachDemAuftragNichtsGewaehlt() {
        QFETCH(bool, gelingt);
        QVERIFY(aufbauen(40, {20, 24, 28, 33}));
        const auto zweite = weitereKarte(QStringLiteral("zweite"));
        QVERIFY(zweite);
        qputenv("TORVIFLASH_ABBILD", (karte->datei() + ":" + zweite->datei()).toUtf8());
        // Both cards stop storing at 24 MiB: judged counterfeit, kept.
        if (!gelingt) qputenv("TORVIFLASH_STOERUNG", "ende:24");
        auto ohneStoerung = qScopeGuard([] { qunsetenv("TORVIFLASH_STOERUNG"); });
        dashboard.zuruecksetzen();
        const QString token = dashboard.tokenAnlegen(QStringLiteral("Solar Huber"));
        auto m = gepaartesModell(token);
        Hauptansicht f(*m);
        f.ohneStart();
        f.show();
        QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 2, 20000);
        Fensterhilfen::setzen();
        auto* liste = f.findChild<Kartenliste*>(QStringLiteral("kartenliste"));
        QVERIFY(liste && liste->mehrfach());
        QTest::mouseClick(liste, Qt::LeftButton);
        QVERIFY(liste->view()->isVisible());
        beideAnkreuzen(*liste);
        QCOMPARE(m->auswahl(), m->medien());
        QCOMPARE(m->auswahlText().left(9), QStringLiteral("2 Karten:"));
        QCOMPARE(startKnopf(f), GRUEN);
        m->fragen = [](const Frage&) { return 0; };
        QTest::mouseClick(Fensterhilfen::haupt(f), Qt::LeftButton);
        QVERIFY(m->laeuft());
        QTRY_VERIFY_WITH_TIMEOUT(!m->laeuft(), 180000);
        QVERIFY2(gelingt ? m->ergebnis().has_value() : m->fehler().has_value(),
                 qPrintable(m->fehler().value_or(QStringLiteral("fertig"))));

        // Nothing of the job's choice is left, at once and after the list
        // was built anew.
        QVERIFY(m->medienIDs().isEmpty());
        QCOMPARE(m->auswahlText(), QString());
        QCOMPARE(startKnopf(f), GRAU);
        if (gelingt) {
            QVERIFY(!karte->angeschlossen() && !zweite->angeschlossen());
            QVERIFY(m->medien().isEmpty());
            QVERIFY(Fensterhilfen::schild(f, QStringLiteral("Keine SD-Karte gefunden. Karte in den "
                                                            "Kartenleser stecken, sie erscheint "
                                                            "hier von selbst.")));
            // Two blank cards, wherever they are put.
            const auto c = weitereKarte(QStringLiteral("dritte"));
            const auto d = weitereKarte(QStringLiteral("vierte"));
            QVERIFY(c && d);
            qputenv("TORVIFLASH_ABBILD", (c->datei() + ":" + d->datei()).toUtf8());
            QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 2, 20000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 2, 20000);
            QVERIFY(m->medienIDs().isEmpty());
            // Blank cards of the same make in the same readers: to the
            // program they look like the cards before.
            QVERIFY(karte->tauschen(56 * MiB) && zweite->tauschen(56 * MiB));
            const qint64 tick = m->zaehler();
            QTRY_VERIFY_WITH_TIMEOUT(m->zaehler() > tick + 14, 20000);
            QCOMPARE(m->medien().size(), 2);
        }
        QVERIFY(m->medienIDs().isEmpty());
        QCOMPARE(m->auswahlText(), QString());
        QCOMPARE(startKnopf(f), GRAU);
    }

    // The self-test with two test images: the cards it is told to choose,
    // with a code typed too, and the end of a job with a verdict per card.
    // Its picture is as high as the window in the same state.
    void selbsttestMitZweiKarten_data() {
        QTest::addColumn<QString>("urteile"); // per card: "" chosen, "+" proven, "-" not
        QTest::addColumn<QString>("code");
        QTest::newRow("zwei gewählt") << "  "
                                      << "";
        QTest::newRow("zwei gewählt, Code getippt") << "  "
                                                    << "AB2CD3EF45";
        QTest::newRow("eine fertig, eine nicht") << "+-"
                                                 << "";
        QTest::newRow("beide fertig") << "++"
                                      << "";
    }

    void selbsttestMitZweiKarten() {
        QFETCH(QString, urteile);
        QFETCH(QString, code);
        QVERIFY(aufbauen());
        const auto zweite = weitereKarte(QStringLiteral("zweite"));
        QVERIFY(zweite);
        qputenv("TORVIFLASH_ABBILD", (karte->datei() + ":" + zweite->datei()).toUtf8());
        const QStringList disks{karte->disk(), zweite->disk()};
        QStringList benannt;
        for (int i = 0; i < 2; ++i)
            benannt << disks[i] + urteile.at(i).toLatin1();
        const QString testkarten = benannt.join(':').remove(' ');

        const QString ziel = ordner->filePath(QStringLiteral("selbsttest.png"));
        const Programmlauf lauf = starteProgramm({"--selbsttest", ziel},
                                                 {{"TORVIFLASH_VIRTUELL", "1"},
                                                  {"TORVIFLASH_TESTCODE", code},
                                                  {"TORVIFLASH_TESTKARTEN", testkarten},
                                                  {"XDG_CONFIG_HOME", einstellungen.path()}},
                                                 60);
        QVERIFY2(lauf.ok(), qPrintable(lauf.meldung()));
        const QImage png(ziel);
        QVERIFY(!png.isNull());

        // The same state in the window, reached through the model's face.
        auto m = modell();
        m->setzeCode(code);
        Hauptansicht f(*m);
        f.ohneStart();
        f.show();
        QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 2, 20000);
        QStringList ids;
        QList<Kartenausgang> ausgaenge;
        for (int i = 0; i < 2; ++i) {
            for (const Medium& md : m->medien())
                if (md.disk == disks[i]) ids << md.kennung;
            if (urteile[i] == '+')
                ausgaenge << Kartenausgang{
                    disks[i], Ergebnis{"SD-Karte fertig", "Die SD-Karte ist fertig."}, {}};
            else if (urteile[i] == '-')
                ausgaenge << Kartenausgang{disks[i], std::nullopt,
                                           "Die Karte hat ab 7,5 GB nichts mehr richtig "
                                           "gespeichert. So verhalten sich gefälschte Karten, die "
                                           "mehr Speicher angeben, als sie haben. Bitte eine "
                                           "andere SD-Karte verwenden."};
        }
        m->setzeMedienIDs(ids);
        m->setzeProtokoll({QStringLiteral("12:00:00  Selbsttest")});
        if (!ausgaenge.isEmpty()) {
            StandBild ende;
            ende.fertig = true;
            ende.karten = ausgaenge;
            if (urteile == "++")
                ende.ergebnis =
                    Ergebnis{"SD-Karten fertig", "Alle 2 SD-Karten sind geschrieben und geprüft."};
            else
                ende.fehler = "Eine von 2 Karten ist nicht fertig. Der Grund steht bei jeder "
                              "Karte; diese Karten bitte noch einmal beschreiben oder durch "
                              "andere ersetzen.";
            m->ausgangUebernehmen(ende);
        }
        Fensterhilfen::setzen();
        QCOMPARE(m->medienIDs().size(), 2);
        if (!code.isEmpty())
            QVERIFY(Fensterhilfen::schild(f, "Ein eingetippter Beitrittscode gilt nur für eine "
                                             "Box. Bitte nur eine Karte wählen oder das Codefeld "
                                             "leeren."));
        QVERIFY2(Fensterhilfen::gequetscht(f).isEmpty(),
                 qPrintable(Fensterhilfen::gequetscht(f).join(" | ")));
        QCOMPARE(f.height(), qRound(png.height() / png.devicePixelRatio()));
    }

    // Return, Return after a job proved a card with a typed code: the code
    // went with that card's box, so the field is empty and the next card,
    // chosen by itself, gets nothing unasked. Typed again, the code brings a
    // question that names when it was written; Return there cancels, and
    // only "Noch einmal schreiben" writes it.
    void returnReturnSchreibtDenCodeNichtNochmal() {
        const Datenordner eigener;
        QVERIFY(aufbauen());
        auto m = modell();
        m->setzeCode(QString());
        Hauptansicht f(*m);
        f.show();
        QTRY_VERIFY_WITH_TIMEOUT(m->medium().has_value(), 20000);
        auto* code = f.findChild<QLineEdit*>(QStringLiteral("code"));
        QVERIFY(code);
        code->setFocus();
        QTest::keyClicks(code, QStringLiteral("ab2c-d3"));

        // Every question is answered as a technician in a hurry does: Return,
        // unless the test says otherwise.
        QStringList fragen;
        std::function<void(QMessageBox*)> antwort = [](QMessageBox* box) {
            QTest::keyClick(box, Qt::Key_Return);
        };
        QTimer antworten;
        antworten.setInterval(10);
        connect(&antworten, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            fragen << box->text();
            antwort(box);
        });
        antworten.start();
        const auto returnReturn = [&] {
            fragen.clear();
            // The window is the active one again once a question has closed.
            f.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&f));
            QTest::keyClick(code, Qt::Key_Return);
            Fensterhilfen::setzen();
            QTRY_VERIFY_WITH_TIMEOUT(!m->laeuft(), 120000);
        };

        returnReturn();
        QCOMPARE(fragen, QStringList{"Karte löschen?"});
        QCOMPARE(m->schritt(), QStringLiteral("SD-Karte fertig"));
        QCOMPARE(fatDatei(karte->datei(), "torvi-code.txt"), QByteArray("AB2CD3\n"));
        const auto wann = Kern::codeGeschrieben(QStringLiteral("AB2CD3"));
        QVERIFY(wann);

        // The first card left with its box; the next one is chosen by itself.
        const auto zweite = weitereKarte(QStringLiteral("zweite"));
        QVERIFY(zweite);
        QVERIFY(zweite->schreibe(0, QByteArray(MiB, 'x')));
        qputenv("TORVIFLASH_ABBILD", zweite->datei().toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(m->medium() && m->medium()->disk == zweite->disk(), 20000);
        returnReturn();
        QCOMPARE(zweite->lies(0, MiB), QByteArray(MiB, 'x'));
        QVERIFY(fragen.isEmpty());
        // The field is empty, so Start waits for a code or a dashboard pairing.
        QCOMPARE(m->code(), QString());
        QCOMPARE(code->text(), QString());
        QVERIFY(!Fensterhilfen::haupt(f)->isEnabled());

        // The same code typed again: asked, and Return keeps the card as it is.
        const QString frage = "Diesen Beitrittscode hat Torvi Flash am " +
                              wann->toString("dd.MM.yyyy") + " um " + wann->toString("HH:mm") +
                              " schon auf eine Karte geschrieben. Noch einmal schreiben?";
        code->setFocus();
        QTest::keyClicks(code, QStringLiteral("AB2CD3"));
        QCOMPARE(m->code(), QStringLiteral("AB2CD3"));
        QVERIFY(m->kannStarten());
        returnReturn();
        QCOMPARE(fragen, QStringList{frage});
        QCOMPARE(zweite->lies(0, MiB), QByteArray(MiB, 'x'));
        QCOMPARE(m->code(), QStringLiteral("AB2CD3"));

        // For a lost card of the same box it is written once more.
        antwort = [](QMessageBox* box) {
            if (QAbstractButton* b = Fensterhilfen::knopf(*box, "Noch einmal schreiben"))
                b->click();
            else
                QTest::keyClick(box, Qt::Key_Return);
        };
        returnReturn();
        QCOMPARE(fragen, (QStringList{frage, "Karte löschen?"}));
        QVERIFY2(m->ergebnis(), qPrintable(m->fehler().value_or(QString())));
        QCOMPARE(fatDatei(zweite->datei(), "torvi-code.txt"), QByteArray("AB2CD3\n"));
        QCOMPARE(m->code(), QString());
    }

    // A card that fails keeps the typed code in the field, and the code is
    // not noted as written: the next try asks nothing.
    void gescheiterteKarteBehaeltDenCode() {
        const Datenordner eigener;
        QVERIFY(aufbauen());
        qputenv("TORVIFLASH_STOERUNG", "fest:20");
        auto ohneStoerung = qScopeGuard([] { qunsetenv("TORVIFLASH_STOERUNG"); });
        auto m = modell();
        QTRY_VERIFY_WITH_TIMEOUT(m->medium().has_value(), 20000);
        QList<Frage> fragen;
        m->fragen = [&](const Frage& f) { return fragen.append(f), 0; };
        m->start();
        QTRY_VERIFY_WITH_TIMEOUT(!m->laeuft(), 120000);
        QVERIFY(m->fehler());
        QCOMPARE(m->code(), QStringLiteral("ab2c-d3"));
        QVERIFY(!Kern::codeGeschrieben(QStringLiteral("AB2CD3")));
        QCOMPARE(fragen.size(), 1);

        qunsetenv("TORVIFLASH_STOERUNG");
        QTRY_VERIFY_WITH_TIMEOUT(m->medium().has_value(), 20000);
        fragen.clear();
        m->start();
        QTRY_VERIFY_WITH_TIMEOUT(!m->laeuft(), 120000);
        QVERIFY2(m->ergebnis(), qPrintable(m->fehler().value_or(QString())));
        QCOMPARE(fragen.size(), 1);
        QCOMPARE(fragen[0].nachricht, QStringLiteral("Karte löschen?"));
        QCOMPARE(m->code(), QString());
    }

    // A record that cannot be read starts nothing and says what to do.
    void unlesbaresCodebuch() {
        const Datenordner eigener;
        QVERIFY(aufbauen());
        Kern::codeVermerken(QStringLiteral("XY9ZW8"));
        QVERIFY(QFile::remove(Kern::codeSchluesselDatei()));
        auto m = modell();
        QTRY_VERIFY_WITH_TIMEOUT(m->medium().has_value(), 20000);
        int gefragt = 0;
        m->fragen = [&](const Frage&) { return ++gefragt, 0; };
        m->start();
        QVERIFY(!m->laeuft());
        QCOMPARE(gefragt, 0);
        QCOMPARE(m->schritt(), QStringLiteral("Nicht gestartet"));
        QVERIFY2(m->fehler() && m->fehler()->startsWith(QStringLiteral("Der Schlüssel ")),
                 qPrintable(m->fehler().value_or(QString())));
        QCOMPARE(m->code(), QStringLiteral("ab2c-d3"));
    }

    void sperreInDerListeDesLoginDienstes() {
        if (!logindDa())
            QSKIP("Kein systemd-logind auf dem Systembus erreichbar: systemd-inhibit --list kann "
                  "die Sperre hier nicht zeigen.");
        const Plattform::Wachhaltung wach(QStringLiteral("Test"));
        QCOMPARE(wach.art(), QStringLiteral("logind"));
        QVERIFY(gehalten());
    }
};

BILDSCHIRMLOS_MAIN(TestModellAuftrag)
#include "tst_modellauftrag.moc"
