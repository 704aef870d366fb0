#pragma once

#include "tests/support/dashboard/httpdienst.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// A stand-in for the dashboard's tool API on 127.0.0.1: the endpoints "start",
// "abfrage", "pruefen" and "code" with pairings, tool tokens and join codes.
// An endpoint is the last segment of the path, so any base ending in "/" works.
// Tests in this process use the methods below; tests in other processes use
// the same operations as POST requests under /_steuerung/ (see steuerung.cpp).
// All methods may be called from any thread.
class DashboardAttrappe {
  public:
    enum class Status { wartet, verbunden, abgelehnt, abgelaufen };

    // An answer that replaces the normal one of an endpoint.
    struct Vorgabe {
        int status = 200;
        QByteArray koerper;
        QByteArray inhaltsart = "application/json";
        int verzoegerungMs = 0;
        int mal = -1; // how many requests it answers; -1 until cleared, 0 removes it
        QList<QByteArray> kopfzeilen = {}; // further header lines, "Name: Wert"
        bool gehalten = false;             // sent only after freigeben()
    };

    DashboardAttrappe();
    ~DashboardAttrappe();
    DashboardAttrappe(const DashboardAttrappe&) = delete;
    DashboardAttrappe& operator=(const DashboardAttrappe&) = delete;

    // Starts serving; returns the port (0 when it could not listen).
    quint16 starten(quint16 port = 0);
    void beenden();
    quint16 port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `pfad`.
    QString adresse(const QString& pfad = QStringLiteral("/")) const;
    // Starts serving and points this process's TORVIFLASH_API at the tool API
    // under it; false when it could not listen.
    bool alsWerkzeugApi();

    // Pairings, named by the code the user would confirm; an empty code means
    // the newest pairing that still waits.
    std::optional<QString> bestaetigen(const QString& benutzerCode = {},
                                       const std::optional<QString>& betrieb = {},
                                       const std::optional<QString>& nutzer = {});
    bool ablehnen(const QString& benutzerCode = {});
    bool ablaufenLassen(const QString& benutzerCode = {});
    std::optional<Status> status(const QString& benutzerCode) const;
    QStringList benutzerCodes() const; // every pairing, oldest first
    // What "start" answers as `intervall`; an undefined value leaves it out.
    void intervallSetzen(const QJsonValue& intervall);

    // Tool tokens.
    QString tokenAnlegen(const std::optional<QString>& betrieb = {});
    bool widerrufen(const QString& werkzeugToken);
    QStringList codes(const QString& werkzeugToken) const; // handed out, oldest first

    // Prepared answers and what arrived.
    void vorgeben(const QString& endpunkt, const Vorgabe& vorgabe);
    void vorgabenLoeschen();
    // Sends every held answer, and later ones at once.
    void freigeben();
    QList<EmpfangeneAnfrage> anfragen() const; // control requests are not listed
    void anfragenLoeschen();
    void zuruecksetzen(); // forgets pairings, tokens, prepared answers and requests

  private:
    struct Zustand;
    HttpAntwort beantworten(const EmpfangeneAnfrage& anfrage);
    HttpAntwort endpunkt(const QString& name, const QJsonObject& inhalt);
    HttpAntwort steuern(const QString& befehl, const QJsonObject& inhalt);
    // Ends a waiting pairing as `ende`; false when none waits under the code.
    bool beenden(const QString& benutzerCode, Status ende);

    std::unique_ptr<Zustand> zustand;
    HttpDienst dienst;
    quint16 port_ = 0;
};
