#include "core/core.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace {

// Characters as a user sees them: an emoji with a skin tone is one.
qsizetype zeichen(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype anzahl = 0;
    while (finder.toNextBoundary() != -1)
        ++anzahl;
    return anzahl;
}

// Characters that JSON leaves raw but YAML does not read as themselves: NEL,
// LS and PS are line breaks to it, DEL, the other C1 controls and U+FFFE and
// U+FFFF make it refuse the whole file.
bool yamlFremd(char16_t c) {
    return (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0xfffe || c == 0xffff;
}

// s as a JSON string literal, which a double-quoted YAML scalar reads back as
// s; the characters YAML would misread go in as \u escapes, which both read.
QString zitiert(const QString& s) {
    const QByteArray feld = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    const QString json = QString::fromUtf8(feld.mid(1, feld.size() - 2));
    QString text;
    text.reserve(json.size());
    for (const QChar c : json) {
        if (yamlFremd(c.unicode()))
            text += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

} // namespace

std::optional<QString> Kern::wlanFehler(const QString& name, const QString& passwort) {
    const QString kurz = ohneRand(name);
    if (kurz.isEmpty())
        return QStringLiteral("Ohne LAN-Buchse braucht die Box ein WLAN: Name eintragen.");
    if (kurz.toUtf8().size() > 32) return QStringLiteral("Ein WLAN-Name hat höchstens 32 Zeichen.");
    static const QRegularExpression schluessel(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!passwort.isEmpty() && !schluessel.match(passwort).hasMatch()) {
        const qsizetype n = zeichen(passwort);
        if (n < 8 || n > 63) return QStringLiteral("Ein WLAN-Passwort hat 8 bis 63 Zeichen.");
    }
    return std::nullopt;
}

QString Kern::wlanConfig(const QString& name, const QString& passwort) {
    QString text = QStringLiteral("network:\n"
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
    text += zitiert(ohneRand(name)) + QStringLiteral(":\n");
    if (passwort.isEmpty())
        text += QStringLiteral("          {}\n");
    else
        text += QStringLiteral("          password: ") + zitiert(passwort) + QLatin1Char('\n');
    return text;
}
