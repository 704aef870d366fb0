#include "core/core.h"

#include <QTest>

namespace {

const QString WLAN_KOPF = QStringLiteral("network:\n"
                                         "  version: 2\n"
                                         "  ethernets:\n"
                                         "    eth0:\n"
                                         "      dhcp4: true\n"
                                         "      optional: true\n"
                                         "  wifis:\n"
                                         "    renderer: NetworkManager\n"
                                         "    wlan0:\n"
                                         "      dhcp4: true\n"
                                         "      optional: true\n"
                                         "      regulatory-domain: \"AT\"\n"
                                         "      access-points:\n"
                                         "        ");

} // namespace

// What a user types before a job: join code and WLAN credentials.
class TestEingaben : public QObject {
    Q_OBJECT

  private slots:
    void code_data() {
        QTest::addColumn<QString>("eingabe");
        QTest::addColumn<bool>("gueltig");
        QTest::addColumn<QString>("code");
        QTest::newRow("Kleinbuchstaben, Leerzeichen, Bindestrich")
            << "  abc-def " << true << "ABCDEF";
        QTest::newRow("zehn Zeichen") << "ABCDEFGHJK" << true << "ABCDEFGHJK";
        QTest::newRow("Gruppen") << "ab2 cd3" << true << "AB2CD3";
        QTest::newRow("Zeilenumbruch und Tab") << "AB2\n\tCD3" << true << "AB2CD3";
        QTest::newRow("geschütztes Leerzeichen")
            << QStringLiteral("AB2\u00a0CD3") << true << "AB2CD3";
        QTest::newRow("I gibt es nicht") << "ABCDEI" << false << "";
        QTest::newRow("O gibt es nicht") << "ABCDEO" << false << "";
        QTest::newRow("1 gibt es nicht") << "ABCDE1" << false << "";
        QTest::newRow("sieben Zeichen") << "abcdefg" << false << "";
        QTest::newRow("acht Zeichen") << "ABCDEFGH" << false << "";
        QTest::newRow("leer") << "" << true << "";
        QTest::newRow("nur Trenner") << " - -  " << true << "";
    }

    void code() {
        QFETCH(QString, eingabe);
        QFETCH(bool, gueltig);
        QFETCH(QString, code);
        const auto ergebnis = Kern::code(eingabe);
        QCOMPARE(ergebnis.has_value(), gueltig);
        if (gueltig) QCOMPARE(*ergebnis, code);
    }

    void wlanFehler_data() {
        const QString ohneName =
            QStringLiteral("Ohne LAN-Buchse braucht die Box ein WLAN: Name eintragen.");
        const QString langerName = QStringLiteral("Ein WLAN-Name hat höchstens 32 Zeichen.");
        const QString passwort = QStringLiteral("Ein WLAN-Passwort hat 8 bis 63 Zeichen.");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("passwort");
        QTest::addColumn<QString>("meldung");
        QTest::newRow("gut") << "Werkstatt"
                             << "geheim123"
                             << "";
        QTest::newRow("offenes Netz") << "Werkstatt"
                                      << ""
                                      << "";
        QTest::newRow("leerer Name") << ""
                                     << "geheim123" << ohneName;
        QTest::newRow("nur Leerzeichen und Tabs") << " \t "
                                                  << "geheim123" << ohneName;
        QTest::newRow("32 Zeichen") << QString(32, 'a') << ""
                                    << "";
        QTest::newRow("33 Zeichen") << QString(33, 'a') << "" << langerName;
        QTest::newRow("32 Zeichen mit Rand") << " " + QString(32, 'a') + "\t"
                                             << ""
                                             << "";
        QTest::newRow("16 ä") << QString(16, QChar(0xe4)) << ""
                              << "";
        QTest::newRow("17 ä") << QString(17, QChar(0xe4)) << "" << langerName;
        QTest::newRow("Name vor Passwort") << QString(33, 'a') << "kurz" << langerName;
        QTest::newRow("7 Zeichen") << "Netz"
                                   << "1234567" << passwort;
        QTest::newRow("8 Zeichen") << "Netz"
                                   << "12345678"
                                   << "";
        QTest::newRow("63 Zeichen") << "Netz" << QString(63, 'x') << "";
        QTest::newRow("64 Hexziffern") << "Netz" << QString(64, 'F') << "";
        QTest::newRow("64 Zeichen, nicht hex") << "Netz" << QString(64, 'x') << passwort;
        QTest::newRow("65 Hexziffern") << "Netz" << QString(65, 'a') << passwort;
        QTest::newRow("Leerzeichen zählen") << "Netz"
                                            << "   1234" << passwort;
        // Thumbs up with a skin tone: two code points, four UTF-16 units, one character.
        const QString daumen = QStringLiteral("\U0001F44D\U0001F3FD");
        QTest::newRow("8 Emoji mit Hautfarbe") << "Netz" << daumen.repeated(8) << "";
        QTest::newRow("7 Emoji mit Hautfarbe") << "Netz" << daumen.repeated(7) << passwort;
        QTest::newRow("63 Emoji mit Hautfarbe") << "Netz" << daumen.repeated(63) << "";
        QTest::newRow("64 Emoji mit Hautfarbe") << "Netz" << daumen.repeated(64) << passwort;
    }

    void wlanFehler() {
        QFETCH(QString, name);
        QFETCH(QString, passwort);
        QFETCH(QString, meldung);
        QCOMPARE(Kern::wlanFehler(name, passwort).value_or(QString()), meldung);
    }

    void wlanConfig_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("passwort");
        QTest::addColumn<QString>("schluss");
        QTest::newRow("einfach") << "Werkstatt"
                                 << "geheim123"
                                 << "\"Werkstatt\":\n          password: \"geheim123\"\n";
        QTest::newRow("offen") << "Werkstatt"
                               << ""
                               << "\"Werkstatt\":\n          {}\n";
        QTest::newRow("Anführungszeichen und Backslash")
            << "Werk \"5\" \\ a/b"
            << "p\"w\\x/y"
            << "\"Werk \\\"5\\\" \\\\ a/b\":\n          password: \"p\\\"w\\\\x/y\"\n";
        QTest::newRow("Rand fällt weg, Passwort bleibt")
            << " \tHalle\t "
            << "  pass wort "
            << "\"Halle\":\n          password: \"  pass wort \"\n";
        QTest::newRow("Umlaute bleiben, Steuerzeichen maskiert")
            << QStringLiteral("Küche") << QStringLiteral("a\nb\tc\u0001d")
            << QStringLiteral("\"Küche\":\n          password: \"a\\nb\\tc\\u0001d\"\n");
    }

    void wlanConfig() {
        QFETCH(QString, name);
        QFETCH(QString, passwort);
        QFETCH(QString, schluss);
        const QString text = Kern::wlanConfig(name, passwort);
        QCOMPARE(WLAN_KOPF.toUtf8().size(), 231);
        QCOMPARE(text, WLAN_KOPF + schluss);
    }
};

QTEST_GUILESS_MAIN(TestEingaben)
#include "tst_eingaben.moc"
