#include "lyra/aufspielen.h"
#include "lyra/lyra.h"

#include <QTest>

// What a Lyra and the USB tools print, read by pure functions.
class TestLyraBericht : public QObject {
    Q_OBJECT

  private slots:
    void kernelDatum_data() {
        QTest::addColumn<QString>("ausgabe");
        QTest::addColumn<QDate>("datum"); // invalid: none
        const QDate okt14(2025, 10, 14);
        QTest::newRow("mit Sekunden und Zeitzone")
            << "#1 SMP PREEMPT Tue Oct 14 10:23:45 CST 2025" << okt14;
        QTest::newRow("ohne Sekunden und Zone") << "#3 SMP Tue Oct 14 10:23 2025" << okt14;
        QTest::newRow("einstelliger Tag, zwei Blanks")
            << "#1 SMP PREEMPT Thu May  7 09:01:02 UTC 2026" << QDate(2026, 5, 7);
        QTest::newRow("Zeilenende nach dem Jahr") << "#1 SMP Tue Oct 14 10:23 2025\n\n" << okt14;
        QTest::newRow("deutscher Monat") << "#1 SMP PREEMPT Di Okt 14 10:23:45 CST 2025" << QDate();
        QTest::newRow("kleiner Monat") << "#1 SMP Tue oct 14 10:23:45 CST 2025" << QDate();
        QTest::newRow("Wort nach dem Jahr") << "#1 SMP Tue Oct 14 10:23:45 CST 2025 x" << QDate();
        QTest::newRow("kein Tag im Monat") << "#1 SMP Tue Feb 31 10:23:45 2025" << QDate();
        QTest::newRow("leer") << "" << QDate();
        QTest::newRow("ungültiges UTF-8")
            << QString::fromUtf8("\xff\xfe Oct 14 10:23 2025") << okt14;
    }

    void kernelDatum() {
        QFETCH(QString, ausgabe);
        QFETCH(QDate, datum);
        const auto gelesen = Kern::kernelDatum(ausgabe);
        QCOMPARE(gelesen.value_or(QDate()), datum);
        QCOMPARE(gelesen.has_value(), datum.isValid());
    }

    void status_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Kern::Bericht>("bericht");
        const Kern::Bericht leer{{"zustand", ""}, {"text", ""}, {"kennung", ""}, {"versuch", ""}};
        const auto mit = [&](std::initializer_list<std::pair<QString, QString>> paare) {
            Kern::Bericht b = leer;
            for (const auto& [k, v] : paare)
                b.insert(k, v);
            return b;
        };
        QTest::newRow("leer") << "" << leer;
        QTest::newRow("Gleichheitszeichen im Wert") << "text=Paket 3 = fertig\n"
                                                    << mit({{"text", "Paket 3 = fertig"}});
        QTest::newRow("Zeile beginnt mit =")
            << "=x\nzustand=fertig" << mit({{"zustand", "fertig"}});
        QTest::newRow("leerer Schlüssel") << "  =x" << mit({{"", "x"}});
        QTest::newRow("letzte Zeile gewinnt") << "zustand=installiert\nzustand=fertig\n"
                                              << mit({{"zustand", "fertig"}});
        QTest::newRow("Blanks, Tabs, CR LF, fremde Schlüssel")
            << "\t zustand \t= fehler \r\nkennung=ems-0a1b\r\nprozent=40\rohne Gleich\n"
            << mit({{"zustand", "fehler"}, {"kennung", "ems-0a1b"}, {"prozent", "40"}});
        QTest::newRow("seltene Zeilenenden")
            << QString::fromUtf8("zustand=a\u2028text=b\u0085versuch=3\x0b"
                                 "kennung=k")
            << mit({{"zustand", "a"}, {"text", "b"}, {"versuch", "3"}, {"kennung", "k"}});
    }

    void status() {
        QFETCH(QString, text);
        QTEST(Kern::status(text), "bericht");
    }

    void grosserBerichtBleibtSchnell() {
        // A report of megabytes, as a broken board might leave, is read whole.
        QString text = QStringLiteral("zustand=installiert\n");
        text += QStringLiteral("x=") + QString(4 << 20, QLatin1Char('y'));
        text += QStringLiteral("\ntext=ende");
        const auto b = Kern::status(text);
        QCOMPARE(b.value("zustand"), QStringLiteral("installiert"));
        QCOMPARE(b.value("text"), QStringLiteral("ende"));
    }

    void ablehnungText_data() {
        QTest::addColumn<QString>("grund");
        QTest::addColumn<QString>("text");
        const QString drei =
            "Diese Lyra ist schon als Plexon ems-0a1b angemeldet, deshalb lehnt der Server eine "
            "neue Anmeldung ab. Im Dashboard unter Anlagen → „Plexons, die sich neu anmelden "
            "wollen“ die Box ems-0a1b suchen und „Neuinstallation freigeben“ klicken. Danach "
            "installiert sie sich innerhalb weniger Minuten von selbst fertig — Strom und LAN "
            "stecken lassen, das Werkzeug wird nicht mehr gebraucht.";
        QTest::newRow("bereits registriert") << "bereits registriert" << drei;
        QTest::newRow("in längerer Meldung")
            << "Fehler 409: Gerät bereits registriert (seit gestern)" << drei;
        QTest::newRow("anderer Grund")
            << "Seriennummer gesperrt"
            << "Der Server lehnt die Anmeldung der Lyra ems-0a1b ab: Seriennummer gesperrt";
        QTest::newRow("kein Grund") << ""
                                    << "Der Server lehnt die Anmeldung der Lyra ems-0a1b ab: ";
        QTest::newRow("Großschreibung zählt nicht")
            << "Bereits Registriert"
            << "Der Server lehnt die Anmeldung der Lyra ems-0a1b ab: Bereits Registriert";
        QTest::newRow("Platzhalter im Grund bleiben")
            << "%1 %2"
            << "Der Server lehnt die Anmeldung der Lyra ems-0a1b ab: %1 %2";
    }

    void ablehnungText() {
        QFETCH(QString, grund);
        QTEST(Kern::ablehnungText(QStringLiteral("ems-0a1b"), grund), "text");
    }

    void adbGeraete_data() {
        QTest::addColumn<QString>("ausgabe");
        QTest::addColumn<QStringList>("serien");
        QTest::newRow("Kopf, ein Board, Leerzeile") << "List of devices attached\nAB12\tdevice\n\n"
                                                    << QStringList{"AB12"};
        QTest::newRow("anderer Zustand")
            << "List of devices attached\nA\toffline\nB\tDEVICE\nC\tunauthorized\n"
            << QStringList();
        QTest::newRow("Blanks statt Tab, dritte Spalte")
            << "A   device\nB\tdevice product:x\n  C device  \n"
            << QStringList{"A", "C"};
        QTest::newRow("CR LF wie LF")
            << "List of devices attached\r\n127.0.0.1:40001\tdevice\r\nX\tdevice\r\n"
            << QStringList{"127.0.0.1:40001", "X"};
        QTest::newRow("leer") << "" << QStringList();
    }

    void adbGeraete() {
        QFETCH(QString, ausgabe);
        QTEST(Kern::lyraSerienAus(ausgabe), "serien");
    }

    void loaderGeraete_data() {
        QTest::addColumn<QString>("ausgabe");
        QTest::addColumn<QStringList>("modi");
        QTest::newRow("zwei Geräte in Reihenfolge")
            << "List of rockusb connected\n"
               "DevNo=1\tVid=0x2207,Pid=0x350b,LocationID=101\tMode=Loader\n"
               "DevNo=2\tVid=0x2207,Pid=0x350b,LocationID=102\tMode=Maskrom SerialNo=\n"
            << QStringList{"Loader", "Maskrom"};
        QTest::newRow("ohne Mode") << "DevNo=1\tVid=0x2207,Pid=0x350b\n" << QStringList();
        QTest::newRow("fremder Hersteller") << "DevNo=1\tVid=0x1234,Pid=0x0001\tMode=Loader\n"
                                            << QStringList();
        QTest::newRow("klein geschrieben zählt") << "DevNo=1\tvid=0x2207,pid=0x350b\tMode=Loader\n"
                                                 << QStringList{"Loader"};
        QTest::newRow("andere Schreibweise zählt nicht") << "DevNo=1\tVID=0x2207\tMode=Loader\n"
                                                         << QStringList();
        QTest::newRow("nur der erste Modus, Zeichen danach weg")
            << "Vid=0x2207 Mode=MSC2 Mode=Loader\n"
            << QStringList{"MSC"};
        QTest::newRow("keine Geräte") << "not found any devices!\n" << QStringList();
    }

    void loaderGeraete() {
        QFETCH(QString, ausgabe);
        QTEST(Kern::rockusbAus(ausgabe), "modi");
    }

    void werkzeugProzent_data() {
        QTest::addColumn<QString>("zeile");
        QTest::addColumn<double>("prozent"); // -1: none
        QTest::newRow("in Klammern") << "Download Image... (37%)" << 37.0;
        QTest::newRow("über 100") << "Download Image... (250%)" << 100.0;
        QTest::newRow("drei Neunen") << "Check Image... (999%)" << 100.0;
        QTest::newRow("null") << "(0%)" << 0.0;
        QTest::newRow("ohne Klammern") << "Download 37%" << -1.0;
        QTest::newRow("vier Ziffern") << "(1000%)" << -1.0;
        QTest::newRow("negativ") << "(-5%)" << -1.0;
    }

    void werkzeugProzent() {
        QFETCH(QString, zeile);
        QTEST(Lyra::werkzeugProzent(zeile).value_or(-1), "prozent");
    }

    // The tool's config.ini: exactly one active stdout_buffer_off=1 afterwards.
    void ungepufferteAusgabe_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("danach");
        QTest::newRow("leerer Kommentar") << "[Setting]\n#stdout_buffer_off=\nlanguage=en\n"
                                          << "[Setting]\nstdout_buffer_off=1\nlanguage=en\n";
        QTest::newRow("Kommentar mit 0") << "#stdout_buffer_off=0\n"
                                         << "stdout_buffer_off=1\n";
        QTest::newRow("schon gesetzt") << "a=1\nstdout_buffer_off=1\n"
                                       << "a=1\nstdout_buffer_off=1\n";
        QTest::newRow("ganz am Anfang") << "stdout_buffer_off=1"
                                        << "stdout_buffer_off=1";
        QTest::newRow("10 ist nicht 1") << "x\nstdout_buffer_off=10\n"
                                        << "x\nstdout_buffer_off=1\n";
        QTest::newRow("aktive 0, Kommentar bleibt")
            << "# stdout_buffer_off=1\n  stdout_buffer_off = 0\n"
            << "# stdout_buffer_off=1\nstdout_buffer_off=1\n";
        QTest::newRow("weitere aktive gehen") << "stdout_buffer_off=0\nb=2\nstdout_buffer_off=1\n"
                                              << "stdout_buffer_off=1\nb=2\n";
        QTest::newRow("zwei Kommentare, einer wird aktiv")
            << "#stdout_buffer_off=0\n#stdout_buffer_off=0\n"
            << "stdout_buffer_off=1\n#stdout_buffer_off=0\n";
        QTest::newRow("CR LF bleibt") << "[Setting]\r\n#stdout_buffer_off=0\r\nx=1\r\n"
                                      << "[Setting]\r\nstdout_buffer_off=1\r\nx=1\r\n";
        QTest::newRow("ohne Einstellung") << "[Setting]\nlanguage=en\n"
                                          << "[Setting]\nlanguage=en\n\nstdout_buffer_off=1\n";
        QTest::newRow("ähnlicher Name zählt nicht")
            << "stdout_buffer_off_x=0\n"
            << "stdout_buffer_off_x=0\n\nstdout_buffer_off=1\n";
        QTest::newRow("leer") << ""
                              << "\nstdout_buffer_off=1\n";
    }

    void ungepufferteAusgabe() {
        QFETCH(QString, ini);
        QTEST(Lyra::mitUngepufferterAusgabe(ini), "danach");
    }
};

QTEST_GUILESS_MAIN(TestLyraBericht)
#include "tst_lyrabericht.moc"
