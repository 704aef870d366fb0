// The control operations of the double as HTTP requests, for tests that run
// it as a separate program: POST /_steuerung/BEFEHL with a JSON object, answered
// with a JSON object (status 404 when the named thing does not exist).
//
//   bestaetigen  {benutzer_code?, betrieb?, nutzer?} -> {werkzeug_token}
//   ablehnen, ablaufen  {benutzer_code?}
//   status  {benutzer_code} -> {status}        benutzer_codes -> {benutzer_codes}
//   intervall  {intervall?}   (left out of "start" when missing)
//   token  {betrieb?} -> {werkzeug_token}      widerrufen  {werkzeug_token}
//   codes  {werkzeug_token} -> {codes}
//   vorgabe  {endpunkt, status?, koerper?, inhaltsart?, verzoegerung_ms?, mal?}
//   vorgaben_loeschen, anfragen -> {anfragen: [{methode, pfad, kopfzeilen, koerper}]},
//   anfragen_loeschen, zuruecksetzen
// A missing benutzer_code means the newest pairing that still waits.

#include "tests/support/dashboard/attrappe.h"
#include "tests/support/dashboard/jsonantwort.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

HttpAntwort gefunden(bool ja) {
    return jsonAntwort({}, ja ? 200 : 404);
}

QString statusWort(DashboardAttrappe::Status status) {
    switch (status) {
    case DashboardAttrappe::Status::wartet:
        return QStringLiteral("wartet");
    case DashboardAttrappe::Status::verbunden:
        return QStringLiteral("verbunden");
    case DashboardAttrappe::Status::abgelehnt:
        return QStringLiteral("abgelehnt");
    case DashboardAttrappe::Status::abgelaufen:
        return QStringLiteral("abgelaufen");
    }
    return {};
}

QJsonObject alsJson(const EmpfangeneAnfrage& anfrage) {
    QJsonArray kopfzeilen;
    for (const auto& [name, wert] : anfrage.kopfzeilen)
        kopfzeilen.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(wert)});
    return {{QStringLiteral("methode"), QString::fromLatin1(anfrage.methode)},
            {QStringLiteral("pfad"), QString::fromLatin1(anfrage.pfad)},
            {QStringLiteral("kopfzeilen"), kopfzeilen},
            {QStringLiteral("koerper"), QString::fromUtf8(anfrage.koerper)}};
}

} // namespace

HttpAntwort DashboardAttrappe::steuern(const QString& befehl, const QJsonObject& inhalt) {
    const QString benutzerCode =
        jsonText(inhalt, QStringLiteral("benutzer_code")).value_or(QString());
    const QString werkzeugToken =
        jsonText(inhalt, QStringLiteral("werkzeug_token")).value_or(QString());
    const std::optional<QString> betrieb = jsonText(inhalt, QStringLiteral("betrieb"));

    if (befehl == QLatin1String("bestaetigen")) {
        const auto token =
            bestaetigen(benutzerCode, betrieb, jsonText(inhalt, QStringLiteral("nutzer")));
        if (!token) return gefunden(false);
        return jsonAntwort({{QStringLiteral("werkzeug_token"), *token}});
    }
    if (befehl == QLatin1String("ablehnen")) return gefunden(ablehnen(benutzerCode));
    if (befehl == QLatin1String("ablaufen")) return gefunden(ablaufenLassen(benutzerCode));
    if (befehl == QLatin1String("status")) {
        const auto s = status(benutzerCode);
        if (!s) return gefunden(false);
        return jsonAntwort({{QStringLiteral("status"), statusWort(*s)}});
    }
    if (befehl == QLatin1String("benutzer_codes"))
        return jsonAntwort(
            {{QStringLiteral("benutzer_codes"), QJsonArray::fromStringList(benutzerCodes())}});
    if (befehl == QLatin1String("intervall")) {
        intervallSetzen(inhalt.value(QStringLiteral("intervall")));
        return jsonAntwort();
    }
    if (befehl == QLatin1String("token"))
        return jsonAntwort({{QStringLiteral("werkzeug_token"), tokenAnlegen(betrieb)}});
    if (befehl == QLatin1String("widerrufen")) return gefunden(widerrufen(werkzeugToken));
    if (befehl == QLatin1String("codes"))
        return jsonAntwort(
            {{QStringLiteral("codes"), QJsonArray::fromStringList(codes(werkzeugToken))}});
    if (befehl == QLatin1String("vorgabe")) {
        const auto endpunkt = jsonText(inhalt, QStringLiteral("endpunkt"));
        if (!endpunkt) return jsonAntwort({}, 400);
        Vorgabe v;
        v.status = inhalt.value(QStringLiteral("status")).toInt(200);
        v.koerper = jsonText(inhalt, QStringLiteral("koerper")).value_or(QString()).toUtf8();
        v.inhaltsart = jsonText(inhalt, QStringLiteral("inhaltsart"))
                           .value_or(QStringLiteral("application/json"))
                           .toUtf8();
        v.verzoegerungMs = inhalt.value(QStringLiteral("verzoegerung_ms")).toInt(0);
        v.mal = inhalt.value(QStringLiteral("mal")).toInt(-1);
        vorgeben(*endpunkt, v);
        return jsonAntwort();
    }
    if (befehl == QLatin1String("vorgaben_loeschen")) {
        vorgabenLoeschen();
        return jsonAntwort();
    }
    if (befehl == QLatin1String("anfragen")) {
        QJsonArray liste;
        for (const auto& a : anfragen())
            liste.append(alsJson(a));
        return jsonAntwort({{QStringLiteral("anfragen"), liste}});
    }
    if (befehl == QLatin1String("anfragen_loeschen")) {
        anfragenLoeschen();
        return jsonAntwort();
    }
    if (befehl == QLatin1String("zuruecksetzen")) {
        zuruecksetzen();
        return jsonAntwort();
    }
    return gefunden(false);
}
