#include "app/app.h"
#include "update/update.h"

#include <QJsonArray>

// The model's derived values: the rules of what may start and what the
// window says, computed from the state on every read.

QList<QJsonObject> Modell::geraete() const {
    if (!manifest_) return {};
    const QJsonValue wert = manifest_->value(QStringLiteral("geraete"));
    if (!wert.isArray()) return {};
    // Only a list made of dictionaries counts; one stray value voids it.
    QList<QJsonObject> liste;
    for (const QJsonValue eintrag : wert.toArray()) {
        if (!eintrag.isObject()) return {};
        liste.append(eintrag.toObject());
    }
    return liste;
}

std::optional<QJsonObject> Modell::geraet() const {
    const QList<QJsonObject> liste = geraete();
    if (geraetIndex_ < 0 || geraetIndex_ >= liste.size()) return std::nullopt;
    return liste[geraetIndex_];
}

std::optional<Geraeteart> Modell::art() const {
    const auto g = geraet();
    if (!g) return std::nullopt;
    return Geraete::art(*g);
}

bool Modell::istSd() const {
    const auto a = art();
    if (!a) return false;
    switch (*a) {
    case Geraeteart::sd:
    case Geraeteart::sdWlan:
        return true;
    case Geraeteart::lyra:
    case Geraeteart::unbekannt:
        return false;
    }
    return false;
}

bool Modell::brauchtWlan() const {
    return art() == Geraeteart::sdWlan;
}

std::optional<QString> Modell::wlanFehler() const {
    if (!brauchtWlan()) return std::nullopt;
    return Kern::wlanFehler(wlanName_, wlanPasswort_);
}

std::optional<QString> Modell::mediumID() const {
    if (medienIDs_.isEmpty()) return std::nullopt;
    return medienIDs_.first();
}

std::optional<Medium> Modell::medium() const {
    const auto kennung = mediumID();
    if (!kennung) return std::nullopt;
    for (const Medium& m : medien_)
        if (m.kennung == *kennung) return m;
    return std::nullopt;
}

QList<Medium> Modell::auswahl() const {
    QList<Medium> liste;
    for (const Medium& m : medien_)
        if (medienIDs_.contains(m.kennung)) liste << m;
    return liste;
}

bool Modell::mehrereKarten() const {
    return istSd() && medien_.size() > 1 && Kern::code(code_) == QString();
}

QString Modell::auswahlText() const {
    // Only cards that are there are named and counted.
    const QList<Medium> liste = auswahl();
    if (liste.size() < 2) return QString();
    QStringList namen;
    for (const Medium& m : liste)
        namen << m.anzeige;
    return QStringLiteral("%1 Karten: %2").arg(liste.size()).arg(namen.join(QStringLiteral("; ")));
}

QString Modell::fassungText() const {
    QString text =
        QStringLiteral("Werkzeug ") + QLatin1String(TF_VERSION) + QStringLiteral(" für Mac");
    if (!manifest_) return text;
    // The list's `stand` key is the date it was made.
    const auto datumText = Kern::feld<QString>(*manifest_, QStringLiteral("stand"));
    if (datumText) {
        if (const auto datum = tf(QStringLiteral("yyyy-MM-dd")).datum(*datumText))
            return text + QStringLiteral("\nGeräteliste vom ") +
                   tf(QStringLiteral("dd.MM.yy")).text(*datum);
    }
    if (!Kern::istNetz(basis_)) text += QStringLiteral("\nGeräteliste vom Test");
    return text;
}

std::optional<QString> Modell::neueFassung() const {
    if (!manifest_) return std::nullopt;
    const auto werkzeug = Kern::feld<QJsonObject>(*manifest_, QStringLiteral("werkzeug_mac"));
    if (!werkzeug) return std::nullopt;
    const auto version = Kern::feld<QString>(*werkzeug, QStringLiteral("version"));
    if (!Kern::neuer(version)) return std::nullopt;
    return version;
}

bool Modell::codeOk() const {
    return Kern::code(code_).has_value();
}

bool Modell::lyraWerks() const {
    return werkszustand_ && art() == Geraeteart::lyra;
}

bool Modell::codeReicht() const {
    const auto sauber = Kern::code(code_);
    if (!sauber) return false;
    return lyraWerks() || !sauber->isEmpty() || werkzeugToken_.has_value();
}

Hinweis Modell::codeHinweis() const {
    return codeHinweisFuer(Kern::code(code_));
}

QStringList Modell::codeHinweise() const {
    // The hint follows only whether the field is empty, well-formed or not.
    QStringList texte;
    for (const auto& sauber :
         {std::optional<QString>(), std::optional(QString()), std::optional(QStringLiteral("?"))})
        texte << codeHinweisFuer(sauber).text;
    return texte;
}

QStringList Modell::wlanHinweise() const {
    // The check's sentences are one line each; the hint without a fault is
    // the longest.
    return {wlanHinweisOhneFehler(), wlanHinweis().text};
}

Hinweis Modell::codeHinweisFuer(const std::optional<QString>& sauber) const {
    if (!sauber)
        return {QStringLiteral("Ein Beitrittscode hat 10 Zeichen (Buchstaben und Ziffern, ohne I, "
                               "O, 0 und 1)."),
                true};
    if (!sauber->isEmpty() && istSd() && medienIDs_.size() > 1)
        return {
            QStringLiteral("Ein eingetippter Beitrittscode gilt nur für eine Box. Bitte nur eine "
                           "Karte wählen oder das Codefeld leeren."),
            true};
    if (!sauber->isEmpty())
        return {QStringLiteral("Beitrittscode aus dem Dashboard („Plexon hinzufügen“): Die Box "
                               "hängt nach der Installation gleich an ihrer Anlage."),
                false};
    if (!werkzeugToken_)
        return {QStringLiteral("Ohne Beitrittscode muss Torvi Flash mit dem Dashboard verbunden "
                               "sein (oben rechts „Mit Dashboard verbinden“)."),
                true};
    return {QStringLiteral("Ohne Code erscheint die Box bei %1 als „nicht zugewiesen“. Mit "
                           "Beitrittscode aus dem Dashboard hängt sie gleich an ihrer Anlage.")
                .arg(App::betriebName(betrieb_)),
            false};
}

bool Modell::kannStarten() const {
    if (laeuft_ || !geraet() || !codeReicht() || wlanFehler()) return false;
    // A kind this version does not know would only end in the sentence
    // that asks for a newer version, which the window shows already.
    if (art() == Geraeteart::unbekannt) return false;
    if (!istSd()) return true;
    // Every chosen card is still there; several only without a typed code.
    const qsizetype n = auswahl().size();
    return n > 0 && n == medienIDs_.size() && (n == 1 || mehrereKarten());
}

QStringList Modell::kachelTitel() const {
    QStringList titel;
    for (const QJsonObject& g : geraete()) {
        const auto kurz = Kern::feld<QString>(g, QStringLiteral("kurz"));
        titel
            << (kurz
                    ? *kurz
                    : Kern::feld<QString>(g, QStringLiteral("name")).value_or(QStringLiteral("?")));
    }
    return titel;
}

QString Modell::leerText() const {
    return ladeFehler_ ? QString() : QStringLiteral("Geräteliste wird geladen …");
}

QString Modell::kartenHinweis() const {
    if (medien_.isEmpty())
        return QStringLiteral("Keine SD-Karte gefunden. Karte in den Kartenleser stecken, sie "
                              "erscheint hier von selbst.");
    if (const qsizetype n = auswahl().size(); n > 1)
        return QStringLiteral("Alles auf den %1 gewählten Karten wird gelöscht.").arg(n);
    return QStringLiteral("Alles auf der gewählten Karte wird gelöscht.");
}

QString Modell::lyraHinweis() const {
    if (werkszustand_)
        return QStringLiteral("Lyra mit dem USB-C-Kabel an diesen Mac anstecken und eine Minute "
                              "warten. Das Werks-Image von Luckfox wird neu aufgespielt (etwa 10 "
                              "Minuten), alles auf der Lyra wird gelöscht.");
    // The list is written for several platforms; this tool runs on a Mac.
    if (const auto g = geraet())
        if (const auto vorher = Kern::feld<QString>(*g, QStringLiteral("vorher")))
            return QString(*vorher).replace(QStringLiteral("diesen PC"),
                                            QStringLiteral("diesen Mac"));
    return QStringLiteral(
        "Lyra mit dem USB-C-Kabel an diesen Mac anstecken und eine Minute warten.");
}

Hinweis Modell::wlanHinweis() const {
    if (const auto fehler = wlanFehler()) return {*fehler, true};
    return {wlanHinweisOhneFehler(), false};
}

QString Modell::wlanHinweisOhneFehler() {
    return QStringLiteral("Der Zero hat keine LAN-Buchse. Mit diesem WLAN geht die Box beim "
                          "ersten Start ins Internet. Die Daten stehen dafür auf der Karte, die "
                          "Box nimmt das Passwort nach der Installation wieder herunter.");
}

QString Modell::verbundenMit() const {
    return betrieb_.value_or(QStringLiteral("dem Dashboard"));
}

QString Modell::unbekannteArt() const {
    return Kern::unbekannteArt();
}
