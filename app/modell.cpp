#include "app/app.h"
#include "update/update.h"

#include <QJsonArray>
#include <QSettings>

namespace {

const QString WLAN_SCHLUESSEL = QStringLiteral("wlanName");

QSettings einstellungen() {
    return QSettings(QStringLiteral("TorviFlash"), QStringLiteral("TorviFlash"));
}

// Assigns and tells the window, only when the value changes.
template <typename T> void aendern(Modell& m, T& feld, const T& wert, void (Modell::*signal)()) {
    if (feld == wert) return;
    feld = wert;
    emit(m.*signal)();
    emit m.geaendert();
}

} // namespace

bool Modell::virtuellVorgabe() {
    return Einstellungen::virtuell();
}

Modell::Modell(bool auchVirtuell, QObject* eltern) : QObject(eltern), auchVirtuell_(auchVirtuell) {
    wlanName_ = einstellungen().value(WLAN_SCHLUESSEL).toString();
    if (const auto verbindung = Kern::verbindungLesen()) {
        werkzeugToken_ = verbindung->token;
        betrieb_ = verbindung->betrieb;
    }
}

Modell::~Modell() {
    lebt->store(false);
    // Closing does not wait for a running job; it only shares the Stand.
    if (faden.joinable()) faden.detach();
}

// ---- setters ----

void Modell::setzeManifest(const std::optional<QJsonObject>& wert) {
    aendern(*this, manifest_, wert, &Modell::manifestGeaendert);
}
void Modell::setzeBasis(const QString& wert) {
    aendern(*this, basis_, wert, &Modell::basisGeaendert);
}
void Modell::setzeLadeFehler(const std::optional<QString>& wert) {
    aendern(*this, ladeFehler_, wert, &Modell::ladeFehlerGeaendert);
}
void Modell::setzeGeraetIndex(int wert) {
    aendern(*this, geraetIndex_, wert, &Modell::geraetIndexGeaendert);
}
void Modell::setzeMedien(const QList<Medium>& wert) {
    aendern(*this, medien_, wert, &Modell::medienGeaendert);
}
void Modell::setzeMediumID(const std::optional<QString>& wert) {
    aendern(*this, mediumID_, wert, &Modell::mediumIDGeaendert);
}
void Modell::setzeCode(const QString& wert) {
    aendern(*this, code_, wert, &Modell::codeGeaendert);
}
void Modell::setzeWerkszustand(bool wert) {
    aendern(*this, werkszustand_, wert, &Modell::werkszustandGeaendert);
}
void Modell::setzeWlanName(const QString& wert) {
    // Every assignment is stored, also one that repeats the value.
    einstellungen().setValue(WLAN_SCHLUESSEL, wert);
    aendern(*this, wlanName_, wert, &Modell::wlanNameGeaendert);
}
void Modell::setzeWlanPasswort(const QString& wert) {
    aendern(*this, wlanPasswort_, wert, &Modell::wlanPasswortGeaendert);
}
void Modell::setzeLaeuft(bool wert) {
    aendern(*this, laeuft_, wert, &Modell::laeuftGeaendert);
}
void Modell::setzeSchritt(const QString& wert) {
    aendern(*this, schritt_, wert, &Modell::schrittGeaendert);
}
void Modell::setzeText(const QString& wert) {
    aendern(*this, text_, wert, &Modell::textGeaendert);
}
void Modell::setzeProzent(double wert) {
    aendern(*this, prozent_, wert, &Modell::prozentGeaendert);
}
void Modell::setzeErgebnis(const std::optional<Ergebnis>& wert) {
    aendern(*this, ergebnis_, wert, &Modell::ergebnisGeaendert);
}
void Modell::setzeFehler(const std::optional<QString>& wert) {
    aendern(*this, fehler_, wert, &Modell::fehlerGeaendert);
}
void Modell::setzeProtokoll(const QStringList& wert) {
    aendern(*this, protokoll_, wert, &Modell::protokollGeaendert);
}
void Modell::setzeWerkzeugToken(const std::optional<QString>& wert) {
    aendern(*this, werkzeugToken_, wert, &Modell::werkzeugTokenGeaendert);
}
void Modell::setzeBetrieb(const std::optional<QString>& wert) {
    aendern(*this, betrieb_, wert, &Modell::betriebGeaendert);
}
void Modell::setzeVerbindenOffen(bool wert) {
    aendern(*this, verbindenOffen_, wert, &Modell::verbindenOffenGeaendert);
}

// ---- derived values ----

QList<QJsonObject> Modell::geraete() const {
    if (!manifest_) return {};
    const QJsonValue wert = manifest_->value(QStringLiteral("geraete"));
    if (!wert.isArray()) return {};
    // Only a list made of dictionaries counts; one stray value voids it.
    QList<QJsonObject> liste;
    for (const QJsonValue& eintrag : wert.toArray()) {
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

bool Modell::istSd() const {
    const auto g = geraet();
    if (!g) return false;
    const auto art = Kern::feld<QString>(*g, QStringLiteral("art"));
    return art == QStringLiteral("sd") || art == QStringLiteral("sd_wlan");
}

bool Modell::brauchtWlan() const {
    const auto g = geraet();
    return g && Kern::feld<QString>(*g, QStringLiteral("art")) == QStringLiteral("sd_wlan");
}

std::optional<QString> Modell::wlanFehler() const {
    if (!brauchtWlan()) return std::nullopt;
    return Kern::wlanFehler(wlanName_, wlanPasswort_);
}

std::optional<Medium> Modell::medium() const {
    if (!mediumID_) return std::nullopt;
    for (const Medium& m : medien_)
        if (m.kennung == *mediumID_) return m;
    return std::nullopt;
}

QString Modell::standText() const {
    QString text =
        QStringLiteral("Werkzeug ") + QLatin1String(TF_VERSION) + QStringLiteral(" für Mac");
    if (!manifest_) return text;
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
    return werkszustand_ && !istSd();
}

bool Modell::codeReicht() const {
    const auto sauber = Kern::code(code_);
    if (!sauber) return false;
    return lyraWerks() || !sauber->isEmpty() || werkzeugToken_.has_value();
}

CodeHinweis Modell::codeHinweis() const {
    const auto sauber = Kern::code(code_);
    if (!sauber)
        return {QStringLiteral("Ein Beitrittscode hat 10 Zeichen (Buchstaben und Ziffern, ohne I, "
                               "O, 0 und 1)."),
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
    return !istSd() || medium().has_value();
}

QString App::betriebName(const std::optional<QString>& betrieb) {
    return betrieb && !betrieb->isEmpty() ? *betrieb : QStringLiteral("deinem Betrieb");
}
