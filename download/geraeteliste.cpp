#include "download/download.h"

#include "download/netz.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <stdexcept>

namespace {

QString listenAdresse(const QString& quelle) {
    if (Kern::istNetz(quelle)) return quelle + QStringLiteral("manifest.json");
    return QDir(quelle).filePath(QStringLiteral("manifest.json"));
}

// A key of the wrong type counts as missing. For the Mac's tool archives this
// is settled here, once: one that is no dictionary (null, a text) is dropped,
// so every job that needs it names the missing entry instead of a checksum.
QJsonObject ohneUnbrauchbareWerkzeuge(QJsonObject liste) {
    auto fremd = Kern::feld<QJsonObject>(liste, QStringLiteral("fremd"));
    if (!fremd) return liste;
    for (const QString& name : {QStringLiteral("adb_mac"), QStringLiteral("upgrade_tool_mac")})
        if (fremd->contains(name) && !fremd->value(name).isObject()) fremd->remove(name);
    liste.insert(QStringLiteral("fremd"), *fremd);
    return liste;
}

} // namespace

namespace Geraete {

QJsonObject pruefen(const QByteArray& inhalt) {
    QJsonParseError fehler;
    const QJsonDocument dokument = QJsonDocument::fromJson(inhalt, &fehler);
    if (fehler.error != QJsonParseError::NoError)
        throw std::runtime_error(fehler.errorString().toStdString());
    if (!dokument.isObject()) throw TFFehler(QStringLiteral("Geräteliste unlesbar"));
    const QJsonObject liste = dokument.object();
    const QJsonValue format = liste.value(QStringLiteral("format"));
    if (!format.isDouble() || format.toDouble() != 1)
        throw TFFehler(QStringLiteral("Unbekanntes Format der Geräteliste. Bitte das "
                                      "Flash-Werkzeug neu herunterladen."));
    const QJsonValue geraete = liste.value(QStringLiteral("geraete"));
    if (!geraete.isArray() || geraete.toArray().isEmpty())
        throw TFFehler(QStringLiteral("Die Geräteliste ist leer."));
    return ohneUnbrauchbareWerkzeuge(liste);
}

Kern::Geraeteliste laden(const QStringList& quellen, const Takt& takt) {
    QString letzterFehler;
    for (const QString& quelle : quellen) {
        try {
            return {pruefen(holen(listenAdresse(quelle), 20, takt.listenFrist)), quelle};
        } catch (const std::exception& e) {
            letzterFehler = fehlerText(e);
        }
    }
    throw TFFehler(
        QStringLiteral("Der Update-Server ist nicht erreichbar. Internetverbindung prüfen. (%1)")
            .arg(letzterFehler));
}

QList<QJsonObject> alle(const QJsonObject& liste) {
    QList<QJsonObject> eintraege;
    for (const QJsonValue wert : liste.value(QStringLiteral("geraete")).toArray())
        if (wert.isObject()) eintraege.append(wert.toObject());
    return eintraege;
}

std::optional<QJsonObject> finde(const QJsonObject& liste, const QString& id) {
    for (const QJsonObject& eintrag : alle(liste)) {
        const QJsonValue wert = eintrag.value(QStringLiteral("id"));
        if (wert.isString() && wert.toString() == id) return eintrag;
    }
    return std::nullopt;
}

bool verlaesstOrdner(const QString& pfad) {
    // Servers decode percent signs, some more than once: every form the text
    // takes on the way is checked, the raw one first.
    QString text = pfad;
    for (int runde = 0; runde < 8; ++runde) {
        if (text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'))) return true;
        // A hidden separator has no place in a file name of the list.
        if (text.contains(QLatin1String("%2f"), Qt::CaseInsensitive) ||
            text.contains(QLatin1String("%5c"), Qt::CaseInsensitive))
            return true;
        static const QRegularExpression trenner(QStringLiteral("[/\\\\]"));
        if (text.split(trenner).contains(QStringLiteral(".."))) return true;
        const QString entschluesselt = QUrl::fromPercentEncoding(text.toUtf8());
        if (entschluesselt == text) return false;
        text = entschluesselt;
    }
    return true; // still encoded after that many rounds: no honest name
}

} // namespace Geraete

QStringList Kern::quellen() {
    const QString eigene = Einstellungen::quelle();
    if (!eigene.isEmpty()) return {eigene};
    return TF_QUELLEN();
}

bool Kern::istNetz(const QString& adresse) {
    return adresse.startsWith(QLatin1String("http://")) ||
           adresse.startsWith(QLatin1String("https://"));
}

Kern::Geraeteliste Kern::manifest() {
    return Geraete::laden(quellen());
}

QString Kern::adresse(const QJsonValue& eintrag, const QString& basis) {
    const auto url = feld<QString>(eintrag, QStringLiteral("url"));
    if (url && !url->isEmpty()) return *url;
    const auto datei = feld<QString>(eintrag, QStringLiteral("datei"));
    if (!datei || datei->isEmpty())
        throw TFFehler(QStringLiteral("Eintrag ohne Datei in der Geräteliste."));
    if (Geraete::verlaesstOrdner(*datei))
        throw TFFehler(QStringLiteral("Die Geräteliste verweist auf eine Datei außerhalb ihres "
                                      "Ordners („%1“). Bitte die Geräteliste berichtigen lassen.")
                           .arg(*datei));
    if (istNetz(basis)) return basis + *datei;
    return QDir(basis).filePath(*datei);
}
