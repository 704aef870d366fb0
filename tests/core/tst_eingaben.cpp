/*
 * Checks the rules for what is typed before a job: Kern::code tidies a join code, Kern::wlanFehler
 * names the first problem with WLAN credentials, and Kern::wlanConfig turns them into a netplan
 * text. Tables supply inputs on both sides of the limits. The configuration is tested twice, once
 * character by character against WLAN_KOPF plus an expected end, and once by parsing it with
 * libyaml through leseNetplan and comparing the result with the input. The second way is compiled
 * in when TORVI_MIT_YAML is defined and skipped otherwise.
 */
#include "core/core.h"

#include <QStringDecoder>
#include <QTest>

#ifdef TORVI_MIT_YAML
#include <yaml.h>
#endif

namespace {

// The part that does not depend on the input. It ends with the indentation of the access point, so
// the quoted name follows directly and the expected ends in wlanConfig_data start with a quotation
// mark.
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

#ifdef TORVI_MIT_YAML
// The access point as a YAML reader sees it; `fehler` when it cannot read the text.
struct YamlZugang {
    QString name;
    QString passwort;
    // Empty means that the text was readable and held one access point; name and password count
    // only then.
    QString fehler;
};

// Looks up `name` among the keys of a mapping and returns its value node, or null. The node
// belongs to `dok` and is valid until the document is deleted.
const yaml_node_t* wertVon(yaml_document_t* dok, const yaml_node_t* abbildung, const char* name) {
    // Null is accepted as input so that lookups can be nested: one absent level makes the whole
    // chain null.
    if (!abbildung || abbildung->type != YAML_MAPPING_NODE) return nullptr;
    // `top` is the position after the last pair in use, whereas libyaml's `end` marks the end of
    // the allocated memory.
    for (auto* p = abbildung->data.mapping.pairs.start; p < abbildung->data.mapping.pairs.top;
         ++p) {
        const yaml_node_t* k = yaml_document_get_node(dok, p->key);
        // Scalars carry a length and may contain zero bytes, so the key is built from pointer and
        // length before comparing.
        if (k && k->type == YAML_SCALAR_NODE &&
            QByteArray(reinterpret_cast<const char*>(k->data.scalar.value),
                       qsizetype(k->data.scalar.length)) == name)
            return yaml_document_get_node(dok, p->value);
    }
    return nullptr;
}

// A leading BOM is part of the value: QString::fromUtf8 would drop it.
QString text(const yaml_node_t* n) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // The explicit length keeps a U+0000 inside the value; reading up to the first zero byte would
    // cut "w\0v" down to "w".
    return utf8(QByteArrayView(n->data.scalar.value, qsizetype(n->data.scalar.length)));
}

YamlZugang leseNetplan(const QByteArray& inhalt) {
    YamlZugang z;
    yaml_parser_t leser;
    yaml_parser_initialize(&leser);
    // libyaml keeps the pointer and does not copy, so `inhalt` must stay alive until parsing is
    // done.
    yaml_parser_set_input_string(&leser, reinterpret_cast<const unsigned char*>(inhalt.constData()),
                                 size_t(inhalt.size()));
    yaml_document_t dok;
    // After a failed load libyaml has already released the document, so this branch deletes just
    // the parser. The problem text is copied before that.
    if (!yaml_parser_load(&leser, &dok)) {
        z.fehler = QString::fromUtf8(leser.problem ? leser.problem : "unlesbar");
        yaml_parser_delete(&leser);
        return z;
    }
    // Read from the inside out: root, network, wifis, wlan0, access-points. If a level is absent
    // or is no mapping, the result is null and is reported below.
    const yaml_node_t* punkte = wertVon(
        &dok,
        wertVon(&dok,
                wertVon(&dok, wertVon(&dok, yaml_document_get_root_node(&dok), "network"), "wifis"),
                "wlan0"),
        "access-points");
    // Exactly one pair is required. A name that broke out of its quotes and produced a second
    // entry would be noticed here.
    if (!punkte || punkte->type != YAML_MAPPING_NODE ||
        punkte->data.mapping.pairs.top - punkte->data.mapping.pairs.start != 1) {
        z.fehler = QStringLiteral("kein einzelner Zugangspunkt");
    } else {
        const auto* paar = punkte->data.mapping.pairs.start;
        // The network name is the key of the pair, not a value, so special characters have to
        // survive in a key as well.
        z.name = text(yaml_document_get_node(&dok, paar->key));
        const yaml_node_t* wert = yaml_document_get_node(&dok, paar->value);
        // An open network has an empty mapping as its value; the password then stays an empty
        // string, which equals the empty input.
        if (const yaml_node_t* pw = wertVon(&dok, wert, "password")) z.passwort = text(pw);
    }
    // Name and password are already copied into QStrings, so the nodes may go now.
    yaml_document_delete(&dok);
    yaml_parser_delete(&leser);
    return z;
}
#endif

} // namespace

// What a user types before a job: join code and WLAN credentials.
class TestEingaben : public QObject {
    Q_OBJECT

  private slots:
    void code_data() {
        QTest::addColumn<QString>("eingabe");
        QTest::addColumn<bool>("gueltig");
        QTest::addColumn<QString>("code");
        // Blanks at the edges and the dash disappear and letters become capitals, leaving the six
        // characters ABCDEF.
        QTest::newRow("Kleinbuchstaben, Leerzeichen, Bindestrich")
            << "  abc-def " << true << "ABCDEF";
        // Codes have six or ten characters; the rows with seven and eight show that lengths
        // between them are refused.
        QTest::newRow("zehn Zeichen") << "ABCDEFGHJK" << true << "ABCDEFGHJK";
        QTest::newRow("Gruppen") << "ab2 cd3" << true << "AB2CD3";
        QTest::newRow("Zeilenumbruch und Tab") << "AB2\n\tCD3" << true << "AB2CD3";
        QTest::newRow("geschütztes Leerzeichen")
            << QStringLiteral("AB2\u00a0CD3") << true << "AB2CD3";
        // This and the next two rows have the right length of six, so the last character alone is
        // the reason for refusing them.
        QTest::newRow("I gibt es nicht") << "ABCDEI" << false << "";
        QTest::newRow("O gibt es nicht") << "ABCDEO" << false << "";
        QTest::newRow("1 gibt es nicht") << "ABCDE1" << false << "";
        QTest::newRow("sieben Zeichen") << "abcdefg" << false << "";
        QTest::newRow("acht Zeichen") << "ABCDEFGH" << false << "";
        // No code is a valid input and gives an empty string, unlike a wrong code, which gives no
        // value at all. Input made up of separators counts as empty too.
        QTest::newRow("leer") << "" << true << "";
        QTest::newRow("nur Trenner") << " - -  " << true << "";
    }

    void code() {
        QFETCH(QString, eingabe);
        QFETCH(bool, gueltig);
        QFETCH(QString, code);
        const auto ergebnis = Kern::code(eingabe);
        QCOMPARE(ergebnis.has_value(), gueltig);
        // The expected code is compared for valid rows alone, since a refused input has no value
        // to dereference.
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
        // An empty message in the last column means that the credentials are accepted.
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
        // The edges are removed before counting: 34 characters are typed, 32 count.
        QTest::newRow("32 Zeichen mit Rand") << " " + QString(32, 'a') + "\t"
                                             << ""
                                             << "";
        // The limit is in UTF-8 bytes although the message speaks of characters: 16 times two
        // bytes is exactly 32, and a seventeenth ä makes 34.
        QTest::newRow("16 ä") << QString(16, QChar(0xe4)) << ""
                              << "";
        QTest::newRow("17 ä") << QString(17, QChar(0xe4)) << "" << langerName;
        // Both inputs are wrong here; the message about the name comes first.
        QTest::newRow("Name vor Passwort") << QString(33, 'a') << "kurz" << langerName;
        QTest::newRow("7 Zeichen") << "Netz"
                                   << "1234567" << passwort;
        QTest::newRow("8 Zeichen") << "Netz"
                                   << "12345678"
                                   << "";
        QTest::newRow("63 Zeichen") << "Netz" << QString(63, 'x') << "";
        // Exactly 64 hexadecimal digits are allowed beyond the limit of 63, because WPA takes them
        // as the finished 256-bit key. The next two rows refuse 64 other characters and 65 digits.
        QTest::newRow("64 Hexziffern") << "Netz" << QString(64, 'F') << "";
        QTest::newRow("64 Zeichen, nicht hex") << "Netz" << QString(64, 'x') << passwort;
        QTest::newRow("65 Hexziffern") << "Netz" << QString(65, 'a') << passwort;
        // Three blanks and four digits make seven characters, one short of the minimum.
        QTest::newRow("Leerzeichen zählen") << "Netz"
                                            << "   1234" << passwort;
        // Thumbs up with a skin tone: two code points, four UTF-16 units, one character.
        const QString daumen = QStringLiteral("\U0001F44D\U0001F3FD");
        // Eight visible characters pass although they are 32 UTF-16 units. Seven are refused in
        // spite of their 14 code points, so neither units nor code points are what counts.
        QTest::newRow("8 Emoji mit Hautfarbe") << "Netz" << daumen.repeated(8) << "";
        QTest::newRow("7 Emoji mit Hautfarbe") << "Netz" << daumen.repeated(7) << passwort;
        // 63 characters are 252 UTF-16 units here and still pass; one more is too long and is not
        // a hexadecimal key either.
        QTest::newRow("63 Emoji mit Hautfarbe") << "Netz" << daumen.repeated(63) << "";
        QTest::newRow("64 Emoji mit Hautfarbe") << "Netz" << daumen.repeated(64) << passwort;
    }

    void wlanFehler() {
        QFETCH(QString, name);
        QFETCH(QString, passwort);
        QFETCH(QString, meldung);
        // An absent error becomes an empty string, which matches the empty message of the good
        // rows.
        QCOMPARE(Kern::wlanFehler(name, passwort).value_or(QString()), meldung);
    }

    void wlanConfig_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("passwort");
        QTest::addColumn<QString>("schluss");
        QTest::newRow("einfach") << "Werkstatt"
                                 << "geheim123"
                                 << "\"Werkstatt\":\n          password: \"geheim123\"\n";
        // Without a password the access point still needs a value, so an empty mapping is written
        // instead of a password line.
        QTest::newRow("offen") << "Werkstatt"
                               << ""
                               << "\"Werkstatt\":\n          {}\n";
        // C++ escaping hides the rule: a typed quotation mark gets a backslash before it, a typed
        // backslash is doubled, and a slash stays as it is.
        QTest::newRow("Anführungszeichen und Backslash")
            << "Werk \"5\" \\ a/b"
            << "p\"w\\x/y"
            << "\"Werk \\\"5\\\" \\\\ a/b\":\n          password: \"p\\\"w\\\\x/y\"\n";
        // Blanks and tabs around the name are dropped, but in the password they may be part of the
        // secret and stay.
        QTest::newRow("Rand fällt weg, Passwort bleibt")
            << " \tHalle\t "
            << "  pass wort "
            << "\"Halle\":\n          password: \"  pass wort \"\n";
        QTest::newRow("Umlaute bleiben, Steuerzeichen maskiert")
            << QStringLiteral("Küche") << QStringLiteral("a\nb\tc\u0001d")
            << QStringLiteral("\"Küche\":\n          password: \"a\\nb\\tc\\u0001d\"\n");
        // YAML reads these as line breaks or refuses them: they go in as escapes.
        QTest::newRow("Zeilen- und Absatztrenner, NEL")
            << QStringLiteral("Halle\u2028Nord") << QStringLiteral("a\u2029b\u0085c")
            << QStringLiteral("\"Halle\\u2028Nord\":\n          password: \"a\\u2029b\\u0085c\"\n");
        QTest::newRow("DEL, C1, Nichtzeichen")
            << QStringLiteral("a\u007fb") << QStringLiteral("\u0080\u009f\ufffe\uffffxyzw")
            << QStringLiteral(
                   "\"a\\u007fb\":\n          password: \"\\u0080\\u009f\\ufffe\\uffffxyzw\"\n");
        // These characters must not be escaped or removed, even with the BOM at the very start of
        // name and password.
        QTest::newRow("BOM, geschütztes Leerzeichen und Emoji bleiben")
            << QStringLiteral("\ufeffNetz\u00a0\U0001F44D") << QStringLiteral("\ufeffgeheim123")
            << QStringLiteral(
                   "\"\ufeffNetz\u00a0\U0001F44D\":\n          password: \"\ufeffgeheim123\"\n");
    }

    void wlanConfig() {
        QFETCH(QString, name);
        QFETCH(QString, passwort);
        QFETCH(QString, schluss);
        const QString text = Kern::wlanConfig(name, passwort);
        // The length check guards the expected head itself: an accidental change to the constant
        // is noticed even if the program's text changed along with it.
        QCOMPARE(WLAN_KOPF.toUtf8().size(), 231);
        QCOMPARE(text, WLAN_KOPF + schluss);
    }

    // What the box's netplan reads back (libyaml, as netplan uses it) is what was typed.
    void wlanConfigLiestSichZurueck_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("passwort");
        QTest::newRow("einfach") << "Werkstatt"
                                 << "geheim123";
        // Outside quotes a colon with a blank would start a mapping and a blank with # a comment,
        // so this row shows that the quoting holds.
        QTest::newRow("Anführungszeichen, Backslash, Doppelpunkt") << "Werk \"5\": \\ a/b #1"
                                                                   << "p\"w\\x/y: #";
        // QStringLiteral takes its length from the literal, so the U+0000 near the end stays in
        // the input; a plain char pointer would end there.
        QTest::newRow("C0-Steuerzeichen")
            << QStringLiteral("a\u0001\u001bb") << QStringLiteral("x\ny\tz\rw\u0000v");
        QTest::newRow("Zeilentrenner im Namen") << QStringLiteral("Halle\u2028Nord") << "geheim123";
        QTest::newRow("Absatztrenner im Passwort") << "Halle" << QStringLiteral("geheim\u2029123");
        // NEL stands at the end of the name and must come back, unlike the blanks and tabs that
        // wlanConfig drops from the edges.
        QTest::newRow("NEL") << QStringLiteral("Halle\u0085") << QStringLiteral("\u0085geheim123");
        QTest::newRow("DEL und C1")
            << QStringLiteral("Halle\u007f") << QStringLiteral("\u0080geheim\u009b123");
        QTest::newRow("Nichtzeichen")
            << QStringLiteral("Halle\ufffe") << QStringLiteral("geheim\uffff123");
        QTest::newRow("BOM, Umlaute, Emoji")
            << QStringLiteral("\ufeffKüche \U0001F44D") << QStringLiteral("\ufeffgeheim123");
        QTest::newRow("offen") << "Halle"
                               << "";
    }

    void wlanConfigLiestSichZurueck() {
        QFETCH(QString, name);
        QFETCH(QString, passwort);
#ifdef TORVI_MIT_YAML
        const YamlZugang gelesen = leseNetplan(Kern::wlanConfig(name, passwort).toUtf8());
        // Checked first, so that a parse error is reported by its own text and not as a wrong
        // name.
        QVERIFY2(gelesen.fehler.isEmpty(), qPrintable(gelesen.fehler));
        QCOMPARE(gelesen.name, name);
        QCOMPARE(gelesen.passwort, passwort);
#else
        QSKIP("libyaml fehlt; scripts/setup installiert es.");
#endif
    }
};

// Text rules and parsing need no window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestEingaben)
#include "tst_eingaben.moc"
