#include "tests/app/bildschirmlos.h"
#include "tests/app/fensterhilfen.h"
#include "tests/app/modellumgebung.h"

#include <QAbstractItemView>
#include <QJsonArray>
#include <QLineEdit>
#include <QStyleHints>
#include <memory>

using namespace Fensterhilfen;

namespace {

const QString CODE = QStringLiteral("AB2CD3EF45");
const QString NUR_EINE_BOX =
    QStringLiteral("Ein eingetippter Beitrittscode gilt nur für eine Box. Bitte nur eine Karte "
                   "wählen oder das Codefeld leeren.");

// A card as the scan reports it, named by its disk.
Medium karte(const QString& disk) {
    Medium m;
    m.disk = disk;
    m.name = QStringLiteral("Karte ") + disk;
    m.bytes = qint64(32) << 30;
    m.kennung = disk + QStringLiteral("|Karte|34359738368||");
    m.anzeige = QStringLiteral("34,4 GB · Karte ") + disk;
    return m;
}

QList<Medium> karten(const QStringList& disks) {
    QList<Medium> liste;
    for (const QString& d : disks)
        liste << karte(d);
    return liste;
}

QStringList kennungen(const QStringList& disks) {
    QStringList ids;
    for (const QString& d : disks)
        ids << karte(d).kennung;
    return ids;
}

// The cards a scan reports in these tests.
const QStringList DREI{"disk4", "disk5", "disk6"};

QStringList disks(const QList<Medium>& medien) {
    QStringList liste;
    for (const Medium& m : medien)
        liste << m.disk;
    return liste;
}

Kartenausgang fertig(const QString& disk) {
    return {disk,
            Ergebnis{QStringLiteral("SD-Karte fertig"), QStringLiteral("Die SD-Karte ist fertig.")},
            {}};
}

Kartenausgang nicht(const QString& disk, const QString& satz) {
    return {disk, std::nullopt, satz};
}

} // namespace

// Choosing several cards for one job, in the model and through the real
// window's card list, and the verdict of each card at the end.
class TestKartenauswahl : public QObject {
    Q_OBJECT

    Modellumgebung u;

    // A model with the SD device chosen and the tool paired, so that no code
    // is needed; its timer never runs, so no scan replaces the cards given.
    std::unique_ptr<Modell> modell() {
        auto m = std::make_unique<Modell>(false);
        const QString token = u.dashboard.tokenAnlegen(QStringLiteral("Solar Nord"));
        m->verbindungUebernehmen(token, QStringLiteral("Solar Nord"));
        const QJsonObject liste{
            {"format", 1},
            {"geraete",
             QJsonArray{QJsonObject{{"id", "sd"}, {"name", "Testbox"}, {"art", "sd"}},
                        QJsonObject{{"id", "lyra"}, {"name", "Lyra"}, {"art", "lyra"}}}}};
        if (!u.geladen(*m, liste)) return nullptr;
        return m;
    }

    // That model with the cards disk4 to disk6 present and `gewaehlt` chosen.
    std::unique_ptr<Modell> modellMitWahl(const QStringList& gewaehlt) {
        auto m = modell();
        if (!m) return nullptr;
        m->medienUebernehmen(karten(DREI));
        m->setzeMedienIDs(kennungen(gewaehlt));
        return m;
    }

    // The window over `m`, shown without starting the model.
    static std::unique_ptr<Hauptansicht> fensterOhneStart(Modell& m) {
        auto f = std::make_unique<Hauptansicht>(m);
        f->ohneStart();
        f->show();
        setzen();
        return f;
    }

    // That window after a scan reported the cards disk4 to disk6.
    static std::unique_ptr<Hauptansicht> fensterMitDreiKarten(Modell& m) {
        auto f = fensterOhneStart(m);
        m.medienUebernehmen(karten(DREI));
        setzen();
        return f;
    }

    static Kartenliste* liste(const QWidget& f) {
        return f.findChild<Kartenliste*>(QStringLiteral("kartenliste"));
    }

    // Clicks the entry of `disk` in the open card list.
    static void eintragKlicken(Kartenliste& l, const QString& disk) {
        const int zeile = l.findData(karte(disk).kennung);
        QVERIFY(zeile >= 0);
        QAbstractItemView* v = l.view();
        QVERIFY(v->isVisible());
        const QRect r = v->visualRect(v->model()->index(zeile, 0));
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, r.center());
        setzen();
    }

    static void tippen(Hauptansicht& f, const QString& text) {
        auto* code = f.findChild<QLineEdit*>(QStringLiteral("code"));
        QVERIFY(code);
        code->setFocus();
        code->selectAll();
        if (text.isEmpty())
            QTest::keyClick(code, Qt::Key_Backspace);
        else
            QTest::keyClicks(code, text);
        setzen();
    }

  private slots:
    void initTestCase() { QVERIFY(u.einrichten()); }

    void init() { u.neu(); }

    // A scan keeps every chosen card that is still there; when none is left
    // the rule for one card applies: a single card present is chosen.
    void verschwundeneKartenVerlassenDieWahl_data() {
        QTest::addColumn<QStringList>("gewaehlt");
        QTest::addColumn<QStringList>("neu");
        QTest::addColumn<QStringList>("danach");
        QTest::newRow("eine von zweien geht")
            << QStringList{"disk4", "disk5"} << QStringList{"disk5", "disk6"}
            << QStringList{"disk5"};
        QTest::newRow("alle bleiben, eine kommt dazu")
            << QStringList{"disk4", "disk5"} << QStringList{"disk4", "disk5", "disk6"}
            << QStringList{"disk4", "disk5"};
        QTest::newRow("alle gehen, eine andere ist da")
            << QStringList{"disk4", "disk5"} << QStringList{"disk6"} << QStringList{"disk6"};
        QTest::newRow("alle gehen, zwei andere sind da")
            << QStringList{"disk4", "disk5"} << QStringList{"disk6", "disk7"} << QStringList{};
        QTest::newRow("alle gehen, keine da")
            << QStringList{"disk4", "disk5"} << QStringList{} << QStringList{};
    }

    void verschwundeneKartenVerlassenDieWahl() {
        QFETCH(QStringList, gewaehlt);
        QFETCH(QStringList, neu);
        QFETCH(QStringList, danach);
        auto m = modellMitWahl(gewaehlt);
        QVERIFY(m);
        QVERIFY(m->kannStarten());
        m->medienUebernehmen(karten(neu));
        QCOMPARE(m->medienIDs(), kennungen(danach));
        QCOMPARE(disks(m->auswahl()), danach);
        QCOMPARE(m->kannStarten(), !danach.isEmpty());
    }

    // Start needs every chosen card present, and several cards only without
    // a typed code; a typed code with several cards says why in red.
    void startRegelnJeKarte_data() {
        QTest::addColumn<QStringList>("gewaehlt");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("kann");
        QTest::addColumn<bool>("hinweisRot");
        QTest::newRow("eine Karte") << QStringList{"disk4"} << QString() << true << false;
        QTest::newRow("zwei Karten") << QStringList{"disk4", "disk5"} << QString() << true << false;
        QTest::newRow("eine Karte mit Code") << QStringList{"disk4"} << CODE << true << false;
        QTest::newRow("zwei Karten mit Code")
            << QStringList{"disk4", "disk5"} << CODE << false << true;
        QTest::newRow("zwei Karten, Code aus Leerzeichen")
            << QStringList{"disk4", "disk5"} << QStringLiteral(" - ") << true << false;
        QTest::newRow("eine gewählte fehlt")
            << QStringList{"disk4", "disk9"} << QString() << false << false;
        QTest::newRow("keine") << QStringList{} << QString() << false << false;
    }

    void startRegelnJeKarte() {
        QFETCH(QStringList, gewaehlt);
        QFETCH(QString, code);
        QFETCH(bool, kann);
        QFETCH(bool, hinweisRot);
        auto m = modellMitWahl(gewaehlt);
        QVERIFY(m);
        m->setzeCode(code);
        QCOMPARE(m->kannStarten(), kann);
        QCOMPARE(m->codeHinweis().rot, hinweisRot);
        if (hinweisRot) QCOMPARE(m->codeHinweis().text, NUR_EINE_BOX);
        // The cards go to the job in the list's order, not the order chosen.
        m->setzeMedienIDs(kennungen({"disk6", "disk4"}));
        QCOMPARE(disks(m->auswahl()), (QStringList{"disk4", "disk6"}));
        // With one card left there is nothing to tick: a click picks it.
        m->medienUebernehmen(karten({"disk4"}));
        QVERIFY(!m->mehrereKarten());
        // A Lyra takes no card, whatever is chosen.
        m->waehlen(1);
        QVERIFY(!m->mehrereKarten() && m->medienIDs().isEmpty());
    }

    // Through the window: clicks in the open list tick cards and leave it
    // open; the hint, the closed list's text, the button and the question
    // before erasing all speak of every chosen card.
    void mehrereKartenImFenster() {
        auto m = modell();
        QVERIFY(m);
        auto f = fensterMitDreiKarten(*m);
        Kartenliste* l = liste(*f);
        QVERIFY(l && l->isVisible());
        QCOMPARE(l->count(), 3);
        QVERIFY(!haupt(*f)->isEnabled()); // three cards, none chosen yet
        QVERIFY(l->mehrfach());
        l->showPopup();
        setzen();
        eintragKlicken(*l, "disk6");
        eintragKlicken(*l, "disk4");
        QVERIFY(l->view()->isVisible());
        QCOMPARE(m->medienIDs(), kennungen({"disk6", "disk4"}));
        QCOMPARE(l->itemData(0, Qt::CheckStateRole), QVariant(Qt::Checked));
        QCOMPARE(l->itemData(1, Qt::CheckStateRole), QVariant(Qt::Unchecked));
        QCOMPARE(l->itemData(2, Qt::CheckStateRole), QVariant(Qt::Checked));
        QVERIFY(haupt(*f)->isEnabled());
        QVERIFY(schild(*f, QStringLiteral("Alles auf den 2 gewählten Karten wird gelöscht.")));
        QCOMPARE(m->auswahlText(),
                 QStringLiteral("2 Karten: 34,4 GB · Karte disk4; 34,4 GB · Karte disk6"));
        // A second click takes a card out again.
        eintragKlicken(*l, "disk6");
        QCOMPARE(m->medienIDs(), kennungen({"disk4"}));
        QVERIFY(schild(*f, QStringLiteral("Alles auf der gewählten Karte wird gelöscht.")));
        QCOMPARE(m->auswahlText(), QString());
        eintragKlicken(*l, "disk5");
        l->hidePopup();
        setzen();
        QList<Frage> fragen;
        m->fragen = [&](const Frage& frage) { return fragen.append(frage), 1; };
        QTest::mouseClick(haupt(*f), Qt::LeftButton);
        QCOMPARE(fragen,
                 (QList<Frage>{{"2 Karten löschen?",
                                "Alles auf „34,4 GB · Karte disk4“ und „34,4 GB · Karte disk5“ "
                                "wird gelöscht und durch das Image für Testbox ersetzt.",
                                {"Löschen und beschreiben", "Abbrechen"}}}));
        QVERIFY(!m->laeuft());
        QVERIFY2(gequetscht(*f).isEmpty(), qPrintable(gequetscht(*f).join(" | ")));
    }

    // The click that opens the list chooses nothing, however long the
    // button is held: its release lands on the entry that opened under the
    // pointer, which neither ticks nor unticks a card nor picks one. A full
    // click in the open list, or dragging to an entry with the button held
    // where one card is picked, still chooses.
    void oeffnenAendertNichts_data() {
        QTest::addColumn<QStringList>("gewaehlt");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("langsam"); // released after the double-click time
        QTest::addColumn<bool>("mehrfach");
        QTest::newRow("nichts gewählt") << QStringList{} << QString() << false << true;
        QTest::newRow("nichts gewählt, langsam") << QStringList{} << QString() << true << true;
        QTest::newRow("zwei gewählt")
            << QStringList{"disk4", "disk5"} << QString() << false << true;
        QTest::newRow("zwei gewählt, langsam")
            << QStringList{"disk4", "disk5"} << QString() << true << true;
        QTest::newRow("Code getippt, eine gewählt, langsam")
            << QStringList{"disk5"} << CODE << true << false;
        QTest::newRow("Code getippt, zwei gewählt, langsam")
            << QStringList{"disk4", "disk5"} << CODE << true << false;
    }

    void oeffnenAendertNichts() {
        QFETCH(QStringList, gewaehlt);
        QFETCH(QString, code);
        QFETCH(bool, langsam);
        QFETCH(bool, mehrfach);
        auto m = modell();
        QVERIFY(m);
        auto f = fensterMitDreiKarten(*m);
        m->setzeMedienIDs(kennungen(gewaehlt));
        if (!code.isEmpty()) tippen(*f, code);
        setzen();
        Kartenliste* l = liste(*f);
        QVERIFY(l && l->mehrfach() == mehrfach);
        const QStringList vorher = m->medienIDs();
        const bool startVorher = haupt(*f)->isEnabled();

        // A slow click: its release comes after the double-click time, which
        // here is over as soon as the events are through.
        QStyleHints* hinweise = QGuiApplication::styleHints();
        const int doppelklick = hinweise->mouseDoubleClickInterval();
        auto zurueck = qScopeGuard([&] { hinweise->setMouseDoubleClickInterval(doppelklick); });
        if (langsam) hinweise->setMouseDoubleClickInterval(0);

        const QPoint ort = l->rect().center();
        QTest::mousePress(l, Qt::LeftButton, {}, ort);
        QAbstractItemView* v = l->view();
        QVERIFY(v->isVisible());
        setzen();
        // Released where it was pressed: the list opened over the closed one,
        // so an entry is under the pointer.
        const QPoint los = v->viewport()->mapFromGlobal(l->mapToGlobal(ort));
        QVERIFY(v->indexAt(los).isValid());
        QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, los);
        setzen();
        QCOMPARE(m->medienIDs(), vorher);
        QCOMPARE(haupt(*f)->isEnabled(), startVorher);

        // A click in the open list chooses as before.
        if (!v->isVisible()) l->showPopup();
        eintragKlicken(*l, "disk6");
        QVERIFY(m->medienIDs().contains(karte("disk6").kennung));
        l->hidePopup();
        setzen();

        // Where one card is picked, pressing on the list and letting go on
        // another entry picks that one.
        if (!mehrfach) {
            QTest::mousePress(l, Qt::LeftButton, {}, ort);
            QVERIFY(v->isVisible());
            const QPoint ziel =
                v->visualRect(v->model()->index(l->findData(karte("disk4").kennung), 0)).center();
            QTest::mouseMove(v->viewport(), ziel);
            QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, ziel);
            setzen();
            QCOMPARE(m->medienIDs(), kennungen({"disk4"}));
        }
    }

    // A typed code makes the list pick one card as before: typed after
    // several cards were ticked it stops the start and says why in red; a
    // pick in the list or an emptied field resolves it, and nothing chosen
    // is lost on the way.
    void codeGiltFuerEineKarte() {
        auto m = modell();
        QVERIFY(m);
        auto f = fensterMitDreiKarten(*m);
        Kartenliste* l = liste(*f);
        QVERIFY(l);
        l->showPopup();
        setzen();
        eintragKlicken(*l, "disk4");
        eintragKlicken(*l, "disk5");
        l->hidePopup();
        tippen(*f, CODE);
        QCOMPARE(m->code(), CODE);
        QVERIFY(!l->mehrfach());
        QCOMPARE(m->medienIDs(), kennungen({"disk4", "disk5"}));
        QVERIFY(!haupt(*f)->isEnabled());
        QLabel* warum = schild(*f, NUR_EINE_BOX);
        QVERIFY(warum);
        QVERIFY(pixel(*warum, Farbe::rot()) > 0);
        QVERIFY(!l->itemData(0, Qt::CheckStateRole).isValid()); // no check boxes

        // Emptied again: the two cards are still chosen and may start.
        tippen(*f, QString());
        QVERIFY(l->mehrfach());
        QCOMPARE(m->medienIDs(), kennungen({"disk4", "disk5"}));
        QVERIFY(haupt(*f)->isEnabled());

        // With the code back, a click in the list picks that one card and
        // closes the list, as with one card.
        tippen(*f, CODE);
        l->showPopup();
        setzen();
        eintragKlicken(*l, "disk6");
        QTRY_VERIFY(!l->view()->isVisible());
        QCOMPARE(m->medienIDs(), kennungen({"disk6"}));
        QVERIFY(haupt(*f)->isEnabled());
        QVERIFY(!schild(*f, NUR_EINE_BOX));
    }

    // The end of a job with several cards: each card with its verdict, green
    // when proven and red with its sentence when not, under the job's own
    // line; everything fits, and choosing a device again clears the list.
    void ergebnisJeKarte_data() {
        QTest::addColumn<QList<Kartenausgang>>("ausgaenge");
        QTest::addColumn<bool>("alleFertig");
        const QString gefaelscht = QStringLiteral(
            "Die Karte hat ab 7,5 GB nichts mehr richtig gespeichert. So verhalten sich "
            "gefälschte Karten, die mehr Speicher angeben, als sie haben. Bitte eine andere "
            "SD-Karte verwenden.");
        QTest::newRow("eine fertig, eine nicht")
            << QList<Kartenausgang>{fertig("disk4"), nicht("disk5", gefaelscht)} << false;
        QTest::newRow("alle fertig")
            << QList<Kartenausgang>{fertig("disk4"), fertig("disk5"), fertig("disk6")} << true;
        QTest::newRow("keine fertig")
            << QList<Kartenausgang>{nicht("disk4", QStringLiteral("Abgebrochen.")),
                                    nicht("disk5", QStringLiteral("Abgebrochen."))}
            << false;
    }

    void ergebnisJeKarte() {
        QFETCH(QList<Kartenausgang>, ausgaenge);
        QFETCH(bool, alleFertig);
        auto m = modell();
        QVERIFY(m);
        auto f = fensterOhneStart(*m);
        const int vorher = f->height();
        StandBild bild;
        bild.fertig = true;
        bild.karten = ausgaenge;
        const QString gesamt = QStringLiteral("Eine Karte ist nicht fertig geworden.");
        if (alleFertig)
            bild.ergebnis =
                Ergebnis{QStringLiteral("SD-Karten fertig"), QStringLiteral("Alle fertig.")};
        else
            bild.fehler = gesamt;
        m->ausgangUebernehmen(bild);
        setzen();
        QCOMPARE(m->karten(), ausgaenge);
        for (const Kartenausgang& k : ausgaenge) {
            const QString zeile =
                k.disk + QStringLiteral(": ") + (k.fertig ? k.fertig->text : k.fehler);
            QLabel* l = schild(*f, zeile);
            QVERIFY2(l, qPrintable(zeile));
            QVERIFY((pixel(*l, Farbe::gruen()) > 0) == k.fertig.has_value());
            QVERIFY((pixel(*l, Farbe::rot()) > 0) == !k.fertig.has_value());
        }
        // The job's own line stays in sight above the cards.
        QVERIFY(schild(*f, alleFertig ? QStringLiteral("Alle fertig.") : gesamt));
        QVERIFY(schild(*f, alleFertig ? QStringLiteral("SD-Karten fertig")
                                      : QStringLiteral("Nicht fertig geworden")));
        QVERIFY2(gequetscht(*f).isEmpty(), qPrintable(gequetscht(*f).join(" | ")));
        QVERIFY(f->height() > vorher);

        m->waehlen(0);
        setzen();
        QVERIFY(m->karten().isEmpty());
        QCOMPARE(f->findChildren<QLabel*>(QStringLiteral("kartenausgang")).size(), 0);
        QCOMPARE(f->height(), vorher);
    }
};

BILDSCHIRMLOS_MAIN(TestKartenauswahl)
#include "tst_kartenauswahl.moc"
