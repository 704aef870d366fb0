#include "app/app.h"
#include "platform/plattform.h"

#include <QSet>
#include <QSettings>
#include <QThreadPool>

namespace {

const QString WLAN_SCHLUESSEL = QStringLiteral("wlanName");

// The model's short background work waits on the network, on files and on
// tools, hardly on the processor; a pool the size of the processor count
// would let one silent dashboard hold back a list load or a card scan on a
// machine with two cores.
constexpr int HINTERGRUND_FAEDEN = 8;

QSettings einstellungen() {
    return QSettings(QStringLiteral("TorviFlash"), QStringLiteral("TorviFlash"));
}

} // namespace

bool Modell::virtuellVorgabe() {
    return Einstellungen::virtuell();
}

Modell::Modell(bool auchVirtuell, QObject* eltern) : QObject(eltern), auchVirtuell_(auchVirtuell) {
    QThreadPool& pool = *QThreadPool::globalInstance();
    if (pool.maxThreadCount() < HINTERGRUND_FAEDEN) pool.setMaxThreadCount(HINTERGRUND_FAEDEN);
    // An app that runs job after job stays as small as after its first.
    Plattform::grosseBloeckeZurueckgeben();
    wlanName_ = einstellungen().value(WLAN_SCHLUESSEL).toString();
    if (const auto verbindung = Kern::verbindungLesen()) {
        werkzeugToken_ = verbindung->token;
        betrieb_ = App::betrieb(verbindung->betrieb);
    }
}

Modell::~Modell() {
    lebt->store(false);
    // Closing does not wait for a running job; it only shares the Stand.
    if (faden.joinable()) faden.detach();
}

void Modell::melden() {
    if (sammelTiefe > 0)
        gesammelt = true;
    else
        Q_EMIT geaendert();
}

// Assigns and tells the window, only when the value changes.
template <typename T> void Modell::aendern(T& feld, const T& wert) {
    if (feld == wert) return;
    feld = wert;
    melden();
}

// ---- setters ----

void Modell::setzeManifest(const std::optional<QJsonObject>& wert) {
    aendern(manifest_, wert);
}
void Modell::setzeBasis(const QString& wert) {
    aendern(basis_, wert);
}
void Modell::setzeLadeFehler(const std::optional<QString>& wert) {
    aendern(ladeFehler_, wert);
}
void Modell::setzeLaedt(bool wert) {
    aendern(laedt_, wert);
}
void Modell::setzeGeraetIndex(int wert) {
    aendern(geraetIndex_, wert);
}
void Modell::setzeMedien(const QList<Medium>& wert) {
    aendern(medien_, wert);
}
void Modell::setzeMediumID(const std::optional<QString>& wert) {
    setzeMedienIDs(wert ? QStringList{*wert} : QStringList{});
}
void Modell::setzeMedienIDs(const QStringList& wert) {
    QStringList ohneDoppelte = wert;
    ohneDoppelte.removeDuplicates();
    // Nothing chosen is nothing to keep: the next change of cards decides.
    wahlVonHand = !ohneDoppelte.isEmpty();
    aendern(medienIDs_, ohneDoppelte);
}
void Modell::setzeCode(const QString& wert) {
    aendern(code_, wert);
}
void Modell::setzeWerkszustand(bool wert) {
    aendern(werkszustand_, wert);
}
void Modell::setzeWlanName(const QString& wert) {
    // Every assignment is stored, also one that repeats the value.
    if (merktWlanName) einstellungen().setValue(WLAN_SCHLUESSEL, wert);
    aendern(wlanName_, wert);
}
void Modell::setzeWlanPasswort(const QString& wert) {
    aendern(wlanPasswort_, wert);
}
void Modell::setzeLaeuft(bool wert) {
    aendern(laeuft_, wert);
}
void Modell::setzeSchritt(const QString& wert) {
    aendern(schritt_, wert);
}
void Modell::setzeText(const QString& wert) {
    aendern(text_, wert);
}
void Modell::setzeProzent(double wert) {
    aendern(prozent_, wert);
}
void Modell::setzeErgebnis(const std::optional<Ergebnis>& wert) {
    aendern(ergebnis_, wert);
}
void Modell::setzeFehler(const std::optional<QString>& wert) {
    aendern(fehler_, wert);
}
void Modell::setzeProtokoll(const QStringList& wert) {
    aendern(protokoll_, wert);
}
void Modell::setzeKarten(const QList<Kartenausgang>& wert) {
    aendern(karten_, wert);
}
void Modell::setzeWerkzeugToken(const std::optional<QString>& wert) {
    aendern(werkzeugToken_, wert);
}
void Modell::setzeBetrieb(const std::optional<QString>& wert) {
    aendern(betrieb_, App::betrieb(wert));
}
void Modell::setzeVerbindenOffen(bool wert) {
    aendern(verbindenOffen_, wert);
}

// ---- what finished work hands over ----

void Modell::listeUebernehmen(const Kern::Geraeteliste& liste) {
    const Sammler b(*this);
    setzeManifest(liste.liste);
    setzeBasis(liste.basis);
    medienSuchen();
}

void Modell::ladeFehlerUebernehmen(const QString& satz) {
    setzeLadeFehler(satz);
}

namespace {

// The cards of a list as a set: the same cards in another order are no change.
QSet<QString> kennungen(const QList<Medium>& liste) {
    QSet<QString> menge;
    for (const Medium& md : liste)
        menge.insert(md.kennung);
    return menge;
}

} // namespace

void Modell::medienUebernehmen(const QList<Medium>& liste) {
    const Sammler b(*this);
    if (liste == medien_) return;
    const bool andereKarten = kennungen(liste) != kennungen(medien_);
    setzeMedien(liste);
    if (!andereKarten) return;
    // The technician's choice keeps the cards of it that are still there. A
    // choice the model made was right for the cards before: a card that was
    // alone is no longer the obvious one once others arrive.
    if (wahlVonHand) {
        const QSet<QString> da = kennungen(liste);
        QStringList bleiben;
        for (const QString& kennung : medienIDs_)
            if (da.contains(kennung)) bleiben << kennung;
        if (!bleiben.isEmpty()) {
            aendern(medienIDs_, bleiben);
            return;
        }
    }
    vonSelbstWaehlen();
}

void Modell::vonSelbstWaehlen() {
    wahlVonHand = false;
    aendern(medienIDs_, medien_.size() == 1 ? QStringList{medien_.first().kennung} : QStringList{});
}

void Modell::kartenVergessen() {
    const Sammler b(*this);
    setzeMedien({});
    vonSelbstWaehlen();
}

void Modell::verbindungUebernehmen(const QString& token, const std::optional<QString>& betrieb) {
    const Sammler b(*this);
    setzeWerkzeugToken(token);
    setzeBetrieb(betrieb);
}

void Modell::verbindungVergessen() {
    const Sammler b(*this);
    Kern::verbindungLoeschen();
    setzeWerkzeugToken(std::nullopt);
    setzeBetrieb(std::nullopt);
}

std::optional<QString> App::betrieb(const std::optional<QString>& name) {
    if (!name || name->trimmed().isEmpty()) return std::nullopt;
    return name;
}

QString App::betriebName(const std::optional<QString>& betrieb) {
    return App::betrieb(betrieb).value_or(QStringLiteral("deinem Betrieb"));
}
