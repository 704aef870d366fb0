#include "platform/plattform.h"
#include "tests/app/bildschirmlos.h"
#include "tests/app/fensterhilfen.h"
#include "tests/support/dashboard/attrappe.h"
#include "tests/support/datenordner.h"
#include "tests/support/karten/boximage.h"
#include "tests/support/karten/kartenbild.h"
#include "tests/support/karten/kartenliste.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

namespace {

constexpr qint64 MiB = 1048576;

// Holds the lock like systemd-inhibit: notes its start, then runs until its
// standard input ends and notes that too.
const QByteArray HALTER = R"(#!/bin/sh
d=$(dirname "$0")
echo "an $*" >> "$d/wach.txt"
cat > /dev/null
echo "los" >> "$d/wach.txt"
)";

bool logindDa() {
    QDBusConnection bus = QDBusConnection::systemBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));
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

    bool aufbauen(qint64 mib = 40) {
        ordner = std::make_unique<QTemporaryDir>(arbeit.filePath(QStringLiteral("XXXXXX")));
        Bauplan plan;
        plan.mib = mib;
        plan.datenAbMib = {20};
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
        QVERIFY(dashboard.starten() != 0);
        qputenv("TORVIFLASH_API",
                dashboard.adresse(QStringLiteral("/functions/v1/werkzeug/")).toUtf8());
        daten = std::make_unique<Datenordner>();
    }

    void cleanup() {
        karte.reset();
        ordner.reset();
    }

    void cleanupTestCase() { daten.reset(); }

    void karteWirdGewaehlt() {
        QVERIFY(aufbauen());
        auto m = modell();
        QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 1, 20000);
        const Medium a = m->medien().first();
        QCOMPARE(a.disk, karte->disk());
        // The single card is chosen by itself.
        QCOMPARE(m->mediumID(), a.kennung);
        QVERIFY(m->kannStarten());

        // A second reader with the same card image: the choice stays.
        const Programmlauf zweite =
            starte(QStringLiteral("losetup"), {"-f", "--show", karte->datei()});
        QVERIFY2(zweite.ok(), qPrintable(zweite.meldung()));
        const QString b = QString::fromUtf8(zweite.aus).trimmed();
        auto loesen = qScopeGuard([&] { starte(QStringLiteral("losetup"), {"-d", b}); });
        QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 2, 20000);
        QCOMPARE(m->mediumID(), a.kennung);
        QTest::qWait(500); // several refreshes of an unchanged list
        QCOMPARE(m->mediumID(), a.kennung);

        // The chosen card goes; the one left is chosen.
        QVERIFY(karte->abziehen());
        QTRY_COMPARE_WITH_TIMEOUT(m->medien().size(), 1, 20000);
        QCOMPARE(m->medien().first().disk, b.mid(5));
        QCOMPARE(m->mediumID(), m->medien().first().kennung);

        // The last card goes: no choice, nothing to start.
        QVERIFY(starte(QStringLiteral("losetup"), {"-d", b}).ok());
        loesen.dismiss();
        QTRY_VERIFY_WITH_TIMEOUT(m->medien().isEmpty(), 20000);
        QVERIFY(!m->mediumID() && !m->medium() && !m->kannStarten());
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
