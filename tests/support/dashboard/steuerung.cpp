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

#include <QJsonArray>
#include <QJsonDocument>

namespace {

HttpAntwort antwort(const QJsonObject& inhalt = {}, int status = 200) {
    return {status, QJsonDocument(inhalt).toJson(QJsonDocument::Compact)};
}

HttpAntwort gefunden(bool ja) {
    return antwort({}, ja ? 200 : 404);
}

std::optional<QString> text(const QJsonObject& inhalt, const QString& schluessel) {
    const QJsonValue wert = inhalt.value(schluessel);
    if (!wert.isString()) return std::nullopt;
    return wert.toString();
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
    const QString benutzerCode = text(inhalt, QStringLiteral("benutzer_code")).value_or(QString());
    const QString werkzeugToken =
        text(inhalt, QStringLiteral("werkzeug_token")).value_or(QString());
    const std::optional<QString> betrieb = text(inhalt, QStringLiteral("betrieb"));

    if (befehl == QLatin1String("bestaetigen")) {
        const auto token =
            bestaetigen(benutzerCode, betrieb, text(inhalt, QStringLiteral("nutzer")));
        if (!token) return gefunden(false);
        return antwort({{QStringLiteral("werkzeug_token"), *token}});
    }
    if (befehl == QLatin1String("ablehnen")) return gefunden(ablehnen(benutzerCode));
    if (befehl == QLatin1String("ablaufen")) return gefunden(ablaufenLassen(benutzerCode));
    if (befehl == QLatin1String("status")) {
        const auto s = status(benutzerCode);
        if (!s) return gefunden(false);
        return antwort({{QStringLiteral("status"), statusWort(*s)}});
    }
    if (befehl == QLatin1String("benutzer_codes"))
        return antwort(
            {{QStringLiteral("benutzer_codes"), QJsonArray::fromStringList(benutzerCodes())}});
    if (befehl == QLatin1String("intervall")) {
        intervallSetzen(inhalt.value(QStringLiteral("intervall")));
        return antwort();
    }
    if (befehl == QLatin1String("token"))
        return antwort({{QStringLiteral("werkzeug_token"), tokenAnlegen(betrieb)}});
    if (befehl == QLatin1String("widerrufen")) return gefunden(widerrufen(werkzeugToken));
    if (befehl == QLatin1String("codes"))
        return antwort(
            {{QStringLiteral("codes"), QJsonArray::fromStringList(codes(werkzeugToken))}});
    if (befehl == QLatin1String("vorgabe")) {
        const auto endpunkt = text(inhalt, QStringLiteral("endpunkt"));
        if (!endpunkt) return antwort({}, 400);
        Vorgabe v;
        v.status = inhalt.value(QStringLiteral("status")).toInt(200);
        v.koerper = text(inhalt, QStringLiteral("koerper")).value_or(QString()).toUtf8();
        v.inhaltsart = text(inhalt, QStringLiteral("inhaltsart"))
                           .value_or(QStringLiteral("application/json"))
                           .toUtf8();
        v.verzoegerungMs = inhalt.value(QStringLiteral("verzoegerung_ms")).toInt(0);
        v.mal = inhalt.value(QStringLiteral("mal")).toInt(-1);
        vorgeben(*endpunkt, v);
        return antwort();
    }
    if (befehl == QLatin1String("vorgaben_loeschen")) {
        vorgabenLoeschen();
        return antwort();
    }
    if (befehl == QLatin1String("anfragen")) {
        QJsonArray liste;
        for (const auto& a : anfragen())
            liste.append(alsJson(a));
        return antwort({{QStringLiteral("anfragen"), liste}});
    }
    if (befehl == QLatin1String("anfragen_loeschen")) {
        anfragenLoeschen();
        return antwort();
    }
    if (befehl == QLatin1String("zuruecksetzen")) {
        zuruecksetzen();
        return antwort();
    }
    return gefunden(false);
}
