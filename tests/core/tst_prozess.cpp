#include "core/core.h"
#include "tests/support/datenordner.h"
#include "tests/support/testdaten.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <plist/plist.h>
#include <system_error>

namespace {

const QString SH = QStringLiteral("/bin/sh");

Kern::ProzessErgebnis sh(const QString& befehl, double zeitgrenze = 10, bool ohneAusgabe = false) {
    return Kern::prozess(SH, {QStringLiteral("-c"), befehl}, zeitgrenze, ohneAusgabe);
}

const char XML_PLIST[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<plist version=\"1.0\"><dict>\n"
                         "<key>WholeDisks</key><array><string>disk4</string></array>\n"
                         "<key>TotalSize</key><integer>31914983424</integer>\n"
                         "<key>RemovableMedia</key><true/>\n"
                         "<key>MediaName</key><string>SD Karte \xc3\xa4</string>\n"
                         "</dict></plist>\n";

QByteArray binaerPlist() {
    plist_t wurzel = plist_new_dict();
    plist_dict_set_item(wurzel, "ParentWholeDisk", plist_new_string("disk3"));
    plist_dict_set_item(wurzel, "WritableMedia", plist_new_bool(0));
    plist_dict_set_item(wurzel, "Size", plist_new_uint(4294967296ULL));
    char* roh = nullptr;
    uint32_t laenge = 0;
    plist_to_bin(wurzel, &roh, &laenge);
    QByteArray daten(roh, laenge);
    plist_to_bin_free(roh);
    plist_free(wurzel);
    return daten;
}

} // namespace

class TestProzess : public QObject {
    Q_OBJECT

    Datenordner ordner;
    QTemporaryDir tmp;

    QString schreibe(const QString& name, const QByteArray& inhalt,
                     std::optional<mode_t> modus = std::nullopt) {
        return Testdaten::schreibe(tmp.filePath(name), inhalt, modus);
    }

  private slots:
    void ergebnisseEinesLaufs_data() {
        QTest::addColumn<QString>("befehl");
        QTest::addColumn<bool>("ohneAusgabe");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("aus");
        QTest::addColumn<QString>("fehler");
        QTest::newRow("getrennte Kanäle")
            << "echo aus; echo fehl >&2; exit 3" << false << 3 << "aus\n"
            << "fehl\n";
        QTest::newRow("ohne Ausgabe") << "echo aus; echo fehl >&2" << true << 0 << ""
                                      << "";
        QTest::newRow("kaputtes UTF-8 repariert")
            << "printf 'a\\377b\\303\\244'" << false << 0 << QStringLiteral("a\uFFFDbä") << "";
        QTest::newRow("Signal") << "kill -TERM $$" << false << 15 << ""
                                << "";
    }

    void ergebnisseEinesLaufs() {
        QFETCH(QString, befehl);
        QFETCH(bool, ohneAusgabe);
        const auto e = sh(befehl, 10, ohneAusgabe);
        QTEST(e.code, "code");
        QTEST(e.aus, "aus");
        QTEST(e.fehler, "fehler");
    }

    void zeitgrenzeNenntGanzeSekunden() {
        QElapsedTimer uhr;
        uhr.start();
        try {
            Kern::prozess(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 2.5);
            QFAIL("keine Zeitgrenze");
        } catch (const TFFehler& f) {
            QCOMPARE(f.text, QStringLiteral("sleep hat nach 2 s nicht geantwortet."));
        }
        QVERIFY(uhr.elapsed() < 10000);
    }

    // A program that talks far more than any tool should: the run keeps the
    // first TF_AUSGABE bytes of each stream and reads the rest away, so the
    // program still finishes and the memory stays bounded.
    void zuVielAusgabeWirdGekappt() {
        const auto e =
            Kern::prozessRoh(SH,
                             {QStringLiteral("-c"),
                              QStringLiteral("head -c 40000000 /dev/zero; "
                                             "head -c 20000000 /dev/zero >&2; echo fertig >&2")},
                             30);
        QCOMPARE(e.code, 0);
        QCOMPARE(e.aus.size(), TF_AUSGABE);
        QCOMPARE(e.fehler.size(), TF_AUSGABE);

        Stand stand;
        qsizetype zeilen = 0;
        const auto live = Kern::prozessLive(
            SH, {QStringLiteral("-c"), QStringLiteral("head -c 20000000 /dev/zero | tr '\\0' x")},
            30, stand, [&](const QString&) { ++zeilen; });
        QCOMPARE(live.code, 0);
        QVERIFY(live.aus.size() <= TF_AUSGABE + 65536);
        QVERIFY(zeilen >= 2);
    }

    void fehlendesProgrammWirftSystemfehler() {
        QVERIFY_THROWS_EXCEPTION(std::system_error,
                                 Kern::prozess(QStringLiteral("/gibt/es/nicht"), {}));
    }

    void enkelMitOffenerAusgabeHaeltNichtAuf() {
        // The grandchild keeps stdout open; the run still ends and keeps what it can.
        Takt kurz;
        kurz.ausgabeNachlauf = 0.5;
        QElapsedTimer uhr;
        uhr.start();
        const auto e =
            Kern::prozess(SH, {QStringLiteral("-c"), QStringLiteral("(sleep 8 &) ; echo fehl >&2")},
                          20, false, kurz);
        QCOMPARE(e.code, 0);
        QVERIFY(uhr.elapsed() < 7000);
    }

    void liveZerlegtZeilenBeiCrUndLf() {
        const QString skript = schreibe(QStringLiteral("zeilen.sh"),
                                        "#!/bin/sh\nprintf 'a\\r\\nb\\n  \\n'; sleep 0.3; printf "
                                        "'teil'; sleep 0.3; printf 'stueck\\nc'\n",
                                        0700);
        Stand stand;
        QStringList zeilen;
        QMutex sperre;
        const auto e = Kern::prozessLive(skript, {}, 20, stand, [&](const QString& z) {
            QMutexLocker l(&sperre);
            zeilen << z;
        });
        QCOMPARE(e.code, 0);
        QCOMPARE(zeilen, (QStringList{"a", "b", "teilstueck"}));
        QCOMPARE(e.aus, QStringLiteral("a\r\nb\n  \nteilstueck\nc"));
    }

    // Only blanks and tabs make a piece empty; other white space is something to show.
    void liveLaesstNurLeerzeichenUndTabsWeg_data() {
        QTest::addColumn<QByteArray>("ausgabe");
        QTest::addColumn<QStringList>("zeilen");
        QTest::newRow("Leerzeichen und Tabs") << QByteArray(" \t \n\t\nx\n") << QStringList{"x"};
        QTest::newRow("Seitenvorschub") << QByteArray("\f\nx\n") << QStringList{"\f", "x"};
        QTest::newRow("vertikaler Tab") << QByteArray(" \v \n") << QStringList{" \v "};
        QTest::newRow("geschütztes Leerzeichen")
            << QByteArray("\xc2\xa0\n") << QStringList{QStringLiteral("\u00a0")};
    }

    void liveLaesstNurLeerzeichenUndTabsWeg() {
        QFETCH(QByteArray, ausgabe);
        const QString daten = schreibe(QStringLiteral("ausgabe.bin"), ausgabe);
        Stand stand;
        QStringList zeilen;
        QMutex sperre;
        // The pause keeps the pipe open, so the pieces come while the child runs.
        const QString befehl = QStringLiteral("cat '%1'; sleep 0.5").arg(daten);
        Kern::prozessLive(SH, {QStringLiteral("-c"), befehl}, 20, stand, [&](const QString& z) {
            QMutexLocker l(&sperre);
            zeilen << z;
        });
        QTEST(zeilen, "zeilen");
    }

    void liveLaeuftImOrdnerDesProgramms() {
        const QString skript = schreibe(QStringLiteral("ort.sh"), "#!/bin/sh\npwd\n", 0700);
        Stand stand;
        const auto e = Kern::prozessLive(skript, {}, 20, stand, [](const QString&) {});
        QCOMPARE(e.aus.trimmed(), QFileInfo(tmp.path()).canonicalFilePath());
    }

    void liveAbbruchBeendetKind() {
        Stand stand;
        std::thread abbrecher([&] {
            QThread::msleep(300);
            stand.setzeAbbruch(true);
        });
        QElapsedTimer uhr;
        uhr.start();
        const auto e = Kern::prozessLive(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 60,
                                         stand, [](const QString&) {});
        abbrecher.join();
        QCOMPARE(e.code, 15); // ended by SIGTERM
        QVERIFY2(uhr.elapsed() < 3000, qPrintable(QString::number(uhr.elapsed())));
    }

    void liveZeitgrenzeNenntGanzeMinuten() {
        Stand stand;
        try {
            Kern::prozessLive(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 1.5, stand,
                              [](const QString&) {});
            QFAIL("keine Zeitgrenze");
        } catch (const TFFehler& f) {
            QCOMPARE(f.text, QStringLiteral("sleep hat nach 0 Minuten nicht fertig gemeldet."));
        }
    }

    void plistAusWerkzeug_data() {
        QTest::addColumn<QString>("befehl");
        QTest::addColumn<bool>("vorhanden");
        const QString xml = schreibe(QStringLiteral("a.plist"), XML_PLIST);
        const QString bin = schreibe(QStringLiteral("b.plist"), binaerPlist());
        const QString liste = schreibe(QStringLiteral("c.plist"),
                                       "<?xml version=\"1.0\"?><plist "
                                       "version=\"1.0\"><array><string>x</string></array></plist>");
        QTest::newRow("XML") << "cat " + xml << true;
        QTest::newRow("binär") << "cat " + bin << true;
        QTest::newRow("Exit 1") << "cat " + xml + "; exit 1" << false;
        QTest::newRow("Liste oben") << "cat " + liste << false;
        QTest::newRow("kein plist") << QStringLiteral("echo hallo") << false;
        QTest::newRow("leer") << QStringLiteral("true") << false;
    }

    void plistAusWerkzeug() {
        QFETCH(QString, befehl);
        QFETCH(bool, vorhanden);
        const auto karte = Kern::plist(SH, {QStringLiteral("-c"), befehl});
        QCOMPARE(karte.has_value(), vorhanden);
    }

    void plistTypen() {
        const auto xml = Kern::plistLesen(XML_PLIST);
        QVERIFY(xml);
        QCOMPARE(Kern::feld<QString>(QVariant(*xml), QStringLiteral("MediaName")),
                 QStringLiteral("SD Karte ä"));
        QCOMPARE(Kern::feld<bool>(QVariant(*xml), QStringLiteral("RemovableMedia")), true);
        QCOMPARE(Kern::zahl(QVariant(*xml), QStringLiteral("TotalSize")), 31914983424.0);
        QCOMPARE(xml->value(QStringLiteral("WholeDisks")).toList().value(0).toString(),
                 QStringLiteral("disk4"));
        // A number is not text, and text is not a number.
        QVERIFY(!Kern::feld<QString>(QVariant(*xml), QStringLiteral("TotalSize")));
        QCOMPARE(Kern::zahl(QVariant(*xml), QStringLiteral("MediaName"), 7), 7.0);

        const auto bin = Kern::plistLesen(binaerPlist());
        QVERIFY(bin);
        QCOMPARE(Kern::feld<bool>(QVariant(*bin), QStringLiteral("WritableMedia")), false);
        QCOMPARE(Kern::zahl(QVariant(*bin), QStringLiteral("Size")), 4294967296.0);
    }
};

QTEST_GUILESS_MAIN(TestProzess)
#include "tst_prozess.moc"
