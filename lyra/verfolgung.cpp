#include "lyra/verfolgung.h"
#include "lyra/lyra.h"
#include "lyra/shell.h"
#include "lyra/suche.h"

#include <chrono>
#include <cmath>

namespace {

using Uhr = std::chrono::steady_clock;

// How following the installation ended.
enum class Ende { Fertig, Frist, Abgezogen, OhneInternet, OhneServer };

// What is known while the installation is followed.
struct Verfolgung {
    Verfolgung(Stand& s, const QString& a, const QString& se, const Takt& t)
        : stand(s), adb(a), serie(se), takt(t) {}

    Stand& stand;
    const QString& adb;
    const QString& serie;
    const Takt& takt;
    Uhr::time_point letzteAktivitaet = Uhr::now();    // last report of "installiert" or "fehler"
    Uhr::time_point schrittBeginn = letzteAktivitaet; // when the progress text last changed
    QString letzterZustand;
    QString letzterText;
    bool routeGemeldet = false;
    Kern::Bericht status; // the board's last status report
};

// The status file; nothing when it cannot be read.
std::optional<Kern::Bericht> leseStatus(const Verfolgung& v) {
    try {
        const auto lauf =
            Lyra::shell(v.adb, v.serie, QStringLiteral("cat /var/lib/torvi/erststart-status"), 20);
        if (lauf.code == 0 && !lauf.aus.isEmpty()) return Kern::status(lauf.aus);
    } catch (...) {
    }
    return std::nullopt;
}

// Without a status the board may have left USB.
std::optional<Ende> pruefeUsb(const Verfolgung& v) {
    QStringList serien;
    try {
        serien = Kern::lyraSerien(v.adb);
    } catch (...) {
    }
    if (serien.contains(v.serie)) return std::nullopt;
    return Ende::Abgezogen;
}

// The step while the board installs, from its progress report.
void zeigeFortschritt(Verfolgung& v) {
    const auto p = Kern::lyraFortschritt(v.adb, v.serie);
    const QString text = p ? p->value(QStringLiteral("text")) : QString();
    if (text.isEmpty()) {
        v.stand.schritt(
            QStringLiteral("Lyra installiert die Firmware"),
            QStringLiteral("Das dauert 5 bis 15 Minuten. USB-Kabel und LAN-Kabel stecken lassen."));
        return;
    }
    if (text != v.letzterText) {
        v.letzterText = text;
        v.schrittBeginn = Uhr::now();
    }
    const qint64 m = qint64(Lyra::sekundenSeit(v.schrittBeginn) / v.takt.lyraMinute);
    QString detail;
    if (m < 1)
        detail = QStringLiteral("Läuft. USB- und LAN-Kabel stecken lassen.");
    else if (m < 15)
        detail =
            QStringLiteral("Läuft. Dieser Schritt seit %1 Min. USB- und LAN-Kabel stecken lassen.")
                .arg(m);
    else
        detail = QStringLiteral("Seit %1 Minuten keine Bewegung — sie hängt vielleicht. Kabel "
                                "stecken lassen; sie versucht es von selbst weiter.")
                     .arg(m);
    bool ok = false;
    double prozent = p->value(QStringLiteral("prozent")).toDouble(&ok);
    if (!ok || std::isnan(prozent)) prozent = 0;
    v.stand.schritt(QStringLiteral("Installation: ") + text, detail,
                    std::clamp(prozent, 0.0, 100.0));
}

// The step while the last attempt failed and the board tries again.
void zeigeFehler(Verfolgung& v) {
    const auto p = Kern::lyraFortschritt(v.adb, v.serie);
    QString grund;
    if (p && p->value(QStringLiteral("art")) == QLatin1String("fehler") &&
        !p->value(QStringLiteral("text")).isEmpty())
        grund = QStringLiteral(" Grund: %1.").arg(p->value(QStringLiteral("text")));
    v.stand.schritt(QStringLiteral("Installation läuft nicht"),
                    v.status.value(QStringLiteral("text")) + QLatin1Char('.') + grund);
}

// The board waits for the network; after a while its route tells why.
std::optional<Ende> wartet(Verfolgung& v) {
    if (v.status.value(QStringLiteral("text")).contains(QStringLiteral("Stammzertifikat")))
        v.stand.schritt(QStringLiteral("Lyra lädt die Stammzertifikate"),
                        QStringLiteral("Sie ist am Netz und lädt ein Paket nach (1 bis 5 "
                                       "Minuten). USB-Kabel und LAN-Kabel stecken lassen."));
    else
        v.stand.schritt(QStringLiteral("Lyra wartet auf das Netzwerk"),
                        QStringLiteral("Mit LAN-Kabel am Internet installiert sie sofort."));
    const double ruhig = Lyra::sekundenSeit(v.letzteAktivitaet);
    if (ruhig <= v.takt.lyraNetzPruefung) return std::nullopt;
    if (!Lyra::ausgabeOderNichts(v.adb, v.serie, QStringLiteral("ip -4 route show default"))
             .contains(QStringLiteral("default")))
        return Ende::OhneInternet;
    if (ruhig >= v.takt.lyraServerFrist) return Ende::OhneServer;
    if (!v.routeGemeldet) {
        v.stand.log(QStringLiteral("Lyra hat eine Netzwerkverbindung, wartet weiter"));
        v.routeGemeldet = true;
    }
    return std::nullopt;
}

// One look at the board's status; an end once there is one.
std::optional<Ende> blick(Verfolgung& v) {
    const auto status = leseStatus(v);
    if (!status) return pruefeUsb(v);
    v.status = *status;
    const QString zustand = v.status.value(QStringLiteral("zustand"));
    if (zustand != v.letzterZustand) {
        v.stand.log(QStringLiteral("Lyra meldet: %1 · %2")
                        .arg(zustand, v.status.value(QStringLiteral("text"))));
        v.letzterZustand = zustand;
    }
    if (zustand == QLatin1String("fertig")) return Ende::Fertig;
    if (zustand == QLatin1String("abgelehnt"))
        throw TFFehler(Kern::ablehnungText(v.status.value(QStringLiteral("kennung")),
                                           v.status.value(QStringLiteral("text"))));
    if (zustand == QLatin1String("installiert") || zustand == QLatin1String("fehler")) {
        v.letzteAktivitaet = Uhr::now();
        if (zustand == QLatin1String("installiert"))
            zeigeFortschritt(v);
        else
            zeigeFehler(v);
        return std::nullopt;
    }
    return wartet(v);
}

Ende folge(Verfolgung& v) {
    const auto frist = Uhr::now() + std::chrono::duration_cast<Uhr::duration>(
                                        std::chrono::duration<double>(v.takt.lyraFrist));
    for (;;) {
        if (Uhr::now() >= frist) return Ende::Frist;
        v.stand.pruefeAbbruch();
        v.stand.ruhe(v.takt.lyraBlickPause);
        v.stand.pruefeAbbruch();
        if (const auto ende = blick(v)) return *ende;
    }
}

// Whether the dashboard took the join code the board was given.
// A code the dashboard handed out for the box ties it to the company, not to
// a plant; only a typed one (from „Plexon hinzufügen“ of a plant) does that.
QString beitrittSatz(const Verfolgung& v, const QString& beitritt, bool geholt) {
    const QString nichtZugewiesen = QStringLiteral(
        "Die Box erscheint im Dashboard unter „Plexon hinzufügen“ als nicht zugewiesen.");
    if (beitritt.isEmpty()) return nichtZugewiesen;
    if (Lyra::ausgabeOderNichts(v.adb, v.serie,
                                QStringLiteral("cat /var/lib/torvi/beitritt-ergebnis"))
            .trimmed() == QLatin1String("angenommen"))
        return geholt
                   ? QStringLiteral("Die Box ist über den Code aus dem Dashboard bei deinem "
                                    "Betrieb angemeldet und erscheint dort als „nicht "
                                    "zugewiesen“; dort lässt sie sich einer Anlage zuweisen.")
                   : QStringLiteral("Die Box ist über den Beitrittscode ihrer Anlage zugeordnet.");
    return QStringLiteral("Der Beitrittscode wurde nicht angenommen (abgelaufen oder schon "
                          "verwendet). ") +
           nichtZugewiesen;
}

Ergebnis ergebnis(Ende ende, const Verfolgung& v, const QString& beitritt, bool geholt) {
    QString hinweis;
    if (geholt)
        hinweis = QStringLiteral(" Der Code aus dem Dashboard ist hinterlegt: Sie erscheint danach "
                                 "bei deinem Betrieb als „nicht zugewiesen“.");
    else if (!beitritt.isEmpty())
        hinweis = QStringLiteral(" Der Beitrittscode ist hinterlegt: Sie hängt danach gleich an "
                                 "ihrer Anlage.");
    const QString vorbereitet = QStringLiteral("Lyra ist vorbereitet");
    switch (ende) {
    case Ende::Fertig:
        return {
            QStringLiteral("Lyra fertig eingerichtet"),
            QStringLiteral("Kennung %1. %2")
                .arg(v.status.value(QStringLiteral("kennung")), beitrittSatz(v, beitritt, geholt))};
    case Ende::Frist:
        return {QStringLiteral("Lyra installiert noch"),
                QStringLiteral("Die Installation läuft auf der Lyra von selbst weiter. Strom und "
                               "LAN stecken lassen; sie erscheint danach im Dashboard.") +
                    hinweis};
    case Ende::Abgezogen:
        return {vorbereitet, QStringLiteral("Die USB-Verbindung wurde getrennt. Die Lyra "
                                            "installiert sich von selbst weiter, sobald sie per "
                                            "LAN am Internet hängt (etwa 15 Minuten).") +
                                 hinweis};
    case Ende::OhneInternet:
        return {vorbereitet, QStringLiteral("Sie hat gerade kein Internet. Sobald sie per LAN am "
                                            "Internet hängt, installiert sie sich von selbst "
                                            "(etwa 15 Minuten) und erscheint dann im Dashboard.") +
                                 hinweis};
    case Ende::OhneServer:
        return {vorbereitet,
                QStringLiteral("Sie hat eine Netzwerkverbindung, erreicht den Torvi-Server aber "
                               "noch nicht. Sie versucht es von selbst weiter und erscheint danach "
                               "im Dashboard. Sonst: Firewall bzw. Internetzugang des Netzwerks "
                               "prüfen.") +
                    hinweis};
    }
    return {};
}

} // namespace

Ergebnis Lyra::verfolgeInstallation(Stand& stand, const QString& adb, const QString& serie,
                                    const QString& beitritt, bool geholt, const Takt& takt) {
    Verfolgung v(stand, adb, serie, takt);
    const Ende ende = folge(v);
    return ergebnis(ende, v, beitritt, geholt);
}
