#include "tests/support/dashboard/attrappe.h"
#include "tests/support/dashboard/jsonantwort.h"

#include <QHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <atomic>
#include <chrono>
#include <mutex>

namespace {

using Uhr = std::chrono::steady_clock;

// The symbols of a join code: no 0, 1, I or O, which are easily confused.
constexpr char ZEICHEN[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

QString zufallsZeichen(int anzahl) {
    QString text;
    for (int i = 0; i < anzahl; ++i)
        text += QLatin1Char(ZEICHEN[QRandomGenerator::global()->bounded(int(sizeof ZEICHEN) - 1)]);
    return text;
}

QString zufallsHex(int bytes) {
    QByteArray roh(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(roh.data()), bytes / 4);
    return QString::fromLatin1(roh.toHex());
}

HttpAntwort daten(const QJsonObject& inhalt) {
    return jsonAntwort({{QStringLiteral("data"), inhalt}});
}

HttpAntwort fehler(int status, const QString& text) {
    return jsonAntwort({{QStringLiteral("error"), text}}, status);
}

} // namespace

struct DashboardAttrappe::Zustand {
    struct Paarung {
        QString benutzerCode;
        QString geraeteToken;
        Status status = Status::wartet;
        Uhr::time_point beginn;
        QString werkzeugToken;
        std::optional<QString> betrieb;
        std::optional<QString> nutzer;
    };
    struct Werkzeug {
        std::optional<QString> betrieb;
        bool widerrufen = false;
        QStringList codes;
    };

    mutable std::mutex sperre;
    QList<Paarung> paarungen;
    QHash<QString, Werkzeug> werkzeuge;
    QSet<QString> vergebeneCodes;
    QHash<QString, Vorgabe> vorgaben;
    QList<EmpfangeneAnfrage> anfragen;
    QJsonValue intervall = 5;
    std::shared_ptr<std::atomic<bool>> frei = std::make_shared<std::atomic<bool>>(false);
    Uhr::duration lebensdauer = std::chrono::minutes(10);

    // The pairing by its user code, or the newest one still waiting.
    Paarung* paarung(const QString& benutzerCode) {
        for (qsizetype i = paarungen.size() - 1; i >= 0; --i) {
            Paarung& p = paarungen[i];
            ablaufPruefen(p);
            if (benutzerCode.isEmpty() ? p.status == Status::wartet
                                       : p.benutzerCode == benutzerCode)
                return &p;
        }
        return nullptr;
    }

    void ablaufPruefen(Paarung& p) const {
        if (p.status == Status::wartet && Uhr::now() - p.beginn > lebensdauer)
            p.status = Status::abgelaufen;
    }

    QString neuerToken(const std::optional<QString>& betrieb) {
        const QString token = zufallsHex(32);
        werkzeuge.insert(token, {betrieb, false, {}});
        return token;
    }

    // A live tool token, or null when it is unknown or revoked.
    Werkzeug* werkzeug(const std::optional<QString>& token) {
        if (!token) return nullptr;
        const auto it = werkzeuge.find(*token);
        if (it == werkzeuge.end() || it->widerrufen) return nullptr;
        return &*it;
    }
};

DashboardAttrappe::DashboardAttrappe()
    : zustand(std::make_unique<Zustand>()),
      dienst([this](const EmpfangeneAnfrage& anfrage) { return beantworten(anfrage); }) {}

DashboardAttrappe::~DashboardAttrappe() {
    dienst.beenden();
}

quint16 DashboardAttrappe::starten(quint16 port) {
    port_ = dienst.starten(port);
    return port_;
}

void DashboardAttrappe::beenden() {
    dienst.beenden();
}

QString DashboardAttrappe::adresse(const QString& pfad) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pfad);
}

bool DashboardAttrappe::alsWerkzeugApi() {
    if (starten() == 0) return false;
    qputenv("TORVIFLASH_API", adresse(QStringLiteral("/functions/v1/werkzeug/")).toUtf8());
    return true;
}

HttpAntwort DashboardAttrappe::beantworten(const EmpfangeneAnfrage& anfrage) {
    QByteArray pfad = anfrage.pfad;
    pfad.truncate(pfad.indexOf('?') < 0 ? pfad.size() : pfad.indexOf('?'));
    const QJsonDocument dokument = QJsonDocument::fromJson(anfrage.koerper);
    static const QByteArray steuerung = "/_steuerung/";
    if (pfad.startsWith(steuerung))
        return steuern(QString::fromUtf8(pfad.mid(steuerung.size())), dokument.object());

    const QString name = QString::fromUtf8(pfad.mid(pfad.lastIndexOf('/') + 1));
    {
        std::lock_guard lock(zustand->sperre);
        zustand->anfragen.append(anfrage);
        const auto it = zustand->vorgaben.find(name);
        if (it != zustand->vorgaben.end()) {
            const Vorgabe v = *it;
            if (it->mal > 0 && --it->mal == 0) zustand->vorgaben.erase(it);
            HttpAntwort antwort{v.status,         v.koerper,    v.inhaltsart,
                                v.verzoegerungMs, v.kopfzeilen, {}};
            if (v.gehalten) antwort.bereit = [frei = zustand->frei] { return frei->load(); };
            return antwort;
        }
    }
    if (anfrage.methode != "POST")
        return fehler(405, QStringLiteral("Diese Schnittstelle nimmt nur POST an."));
    if (!dokument.isObject())
        return fehler(400, QStringLiteral("Die Anfrage ist kein JSON-Objekt."));
    return endpunkt(name, dokument.object());
}

HttpAntwort DashboardAttrappe::endpunkt(const QString& name, const QJsonObject& inhalt) {
    std::lock_guard lock(zustand->sperre);
    if (name == QLatin1String("start")) {
        if (!jsonText(inhalt, QStringLiteral("name")))
            return fehler(400, QStringLiteral("Der Name des Werkzeugs fehlt."));
        Zustand::Paarung p;
        do
            p.benutzerCode = zufallsZeichen(4) + QLatin1Char('-') + zufallsZeichen(4);
        while (zustand->paarung(p.benutzerCode));
        p.geraeteToken = zufallsHex(32);
        p.beginn = Uhr::now();
        zustand->paarungen.append(p);
        QJsonObject antwort{
            {QStringLiteral("benutzer_code"), p.benutzerCode},
            {QStringLiteral("adresse"),
             adresse(QStringLiteral("/verbinden?code=") + p.benutzerCode)},
            {QStringLiteral("geraete_token"), p.geraeteToken},
        };
        if (!zustand->intervall.isUndefined())
            antwort.insert(QStringLiteral("intervall"), zustand->intervall);
        return daten(antwort);
    }
    if (name == QLatin1String("abfrage")) {
        const std::optional<QString> geraeteToken =
            jsonText(inhalt, QStringLiteral("geraete_token"));
        Zustand::Paarung* p = nullptr;
        for (auto& kandidat : zustand->paarungen)
            if (geraeteToken && kandidat.geraeteToken == *geraeteToken) p = &kandidat;
        if (!p) return fehler(404, QStringLiteral("Diese Verbindungsanfrage ist unbekannt."));
        zustand->ablaufPruefen(*p);
        switch (p->status) {
        case Status::wartet:
            return daten({{QStringLiteral("status"), QStringLiteral("wartet")}});
        case Status::abgelehnt:
            return daten({{QStringLiteral("status"), QStringLiteral("abgelehnt")}});
        case Status::abgelaufen:
            return daten({{QStringLiteral("status"), QStringLiteral("abgelaufen")}});
        case Status::verbunden:
            break;
        }
        QJsonObject antwort{{QStringLiteral("status"), QStringLiteral("verbunden")},
                            {QStringLiteral("werkzeug_token"), p->werkzeugToken}};
        if (p->betrieb) antwort.insert(QStringLiteral("betrieb"), *p->betrieb);
        if (p->nutzer) antwort.insert(QStringLiteral("nutzer"), *p->nutzer);
        return daten(antwort);
    }
    if (name == QLatin1String("pruefen") || name == QLatin1String("code")) {
        Zustand::Werkzeug* w =
            zustand->werkzeug(jsonText(inhalt, QStringLiteral("werkzeug_token")));
        if (!w)
            return fehler(401, QStringLiteral("Dieses Werkzeug ist nicht mehr mit dem Dashboard "
                                              "verbunden. In Torvi Flash neu verbinden."));
        QJsonObject antwort;
        if (w->betrieb) antwort.insert(QStringLiteral("betrieb"), *w->betrieb);
        if (name == QLatin1String("code")) {
            QString code;
            do
                code = zufallsZeichen(10);
            while (zustand->vergebeneCodes.contains(code));
            zustand->vergebeneCodes.insert(code);
            w->codes.append(code);
            antwort.insert(QStringLiteral("code"), code);
        }
        return daten(antwort);
    }
    return fehler(404, QStringLiteral("Diesen Endpunkt gibt es nicht."));
}

std::optional<QString> DashboardAttrappe::bestaetigen(const QString& benutzerCode,
                                                      const std::optional<QString>& betrieb,
                                                      const std::optional<QString>& nutzer) {
    std::lock_guard lock(zustand->sperre);
    Zustand::Paarung* p = zustand->paarung(benutzerCode);
    if (!p || p->status != Status::wartet) return std::nullopt;
    p->status = Status::verbunden;
    p->werkzeugToken = zustand->neuerToken(betrieb);
    p->betrieb = betrieb;
    p->nutzer = nutzer;
    return p->werkzeugToken;
}

bool DashboardAttrappe::beenden(const QString& benutzerCode, Status ende) {
    std::lock_guard lock(zustand->sperre);
    Zustand::Paarung* p = zustand->paarung(benutzerCode);
    if (!p || p->status != Status::wartet) return false;
    p->status = ende;
    return true;
}

bool DashboardAttrappe::ablehnen(const QString& benutzerCode) {
    return beenden(benutzerCode, Status::abgelehnt);
}

bool DashboardAttrappe::ablaufenLassen(const QString& benutzerCode) {
    return beenden(benutzerCode, Status::abgelaufen);
}

std::optional<DashboardAttrappe::Status>
DashboardAttrappe::status(const QString& benutzerCode) const {
    std::lock_guard lock(zustand->sperre);
    for (auto& p : zustand->paarungen)
        if (p.benutzerCode == benutzerCode) {
            zustand->ablaufPruefen(p);
            return p.status;
        }
    return std::nullopt;
}

QStringList DashboardAttrappe::benutzerCodes() const {
    std::lock_guard lock(zustand->sperre);
    QStringList codes;
    for (const auto& p : zustand->paarungen)
        codes.append(p.benutzerCode);
    return codes;
}

void DashboardAttrappe::intervallSetzen(const QJsonValue& intervall) {
    std::lock_guard lock(zustand->sperre);
    zustand->intervall = intervall;
}

QString DashboardAttrappe::tokenAnlegen(const std::optional<QString>& betrieb) {
    std::lock_guard lock(zustand->sperre);
    return zustand->neuerToken(betrieb);
}

bool DashboardAttrappe::widerrufen(const QString& werkzeugToken) {
    std::lock_guard lock(zustand->sperre);
    Zustand::Werkzeug* w = zustand->werkzeug(werkzeugToken);
    if (!w) return false;
    w->widerrufen = true;
    return true;
}

QStringList DashboardAttrappe::codes(const QString& werkzeugToken) const {
    std::lock_guard lock(zustand->sperre);
    return zustand->werkzeuge.value(werkzeugToken).codes;
}

void DashboardAttrappe::vorgeben(const QString& endpunkt, const Vorgabe& vorgabe) {
    std::lock_guard lock(zustand->sperre);
    if (vorgabe.mal == 0)
        zustand->vorgaben.remove(endpunkt);
    else
        zustand->vorgaben.insert(endpunkt, vorgabe);
}

void DashboardAttrappe::vorgabenLoeschen() {
    std::lock_guard lock(zustand->sperre);
    zustand->vorgaben.clear();
}

void DashboardAttrappe::freigeben() {
    std::lock_guard lock(zustand->sperre);
    zustand->frei->store(true);
}

QList<EmpfangeneAnfrage> DashboardAttrappe::anfragen() const {
    std::lock_guard lock(zustand->sperre);
    return zustand->anfragen;
}

void DashboardAttrappe::anfragenLoeschen() {
    std::lock_guard lock(zustand->sperre);
    zustand->anfragen.clear();
}

void DashboardAttrappe::zuruecksetzen() {
    std::lock_guard lock(zustand->sperre);
    const QJsonValue standardIntervall = 5;
    zustand->paarungen.clear();
    zustand->werkzeuge.clear();
    zustand->vergebeneCodes.clear();
    zustand->vorgaben.clear();
    zustand->anfragen.clear();
    zustand->intervall = standardIntervall;
    zustand->frei->store(true); // nothing stays held for a request still under way
    zustand->frei = std::make_shared<std::atomic<bool>>(false);
}
