#include "dashboard/dashboard.h"
#include "download/download.h"
#include "lyra/lyra.h"
#include "lyra/suche.h"

#include <QRegularExpression>
#include <chrono>
#include <cmath>

namespace {

using Uhr = std::chrono::steady_clock;

const QString SKRIPT_NEU = QStringLiteral("/usr/local/sbin/torvi-erststart.neu");
const QString DIENST = QStringLiteral("/etc/systemd/system/torvi-erststart.service");

double seit(Uhr::time_point zeit) {
    return std::chrono::duration<double>(Uhr::now() - zeit).count();
}

// One command line in the board's shell.
Kern::ProzessErgebnis shell(const QString& adb, const QString& serie, const QString& befehl,
                            double zeitgrenze) {
    return Kern::adb(adb, {QStringLiteral("-s"), serie, QStringLiteral("shell"), befehl},
                     zeitgrenze);
}

// The same, with a failed run read as no output.
QString ausgabeOderNichts(const QString& adb, const QString& serie, const QString& befehl) {
    try {
        return shell(adb, serie, befehl, 20).aus;
    } catch (...) {
        return {};
    }
}

QString meldung(const Kern::ProzessErgebnis& lauf) {
    return (lauf.aus + lauf.fehler).trimmed();
}

void uebertrage(const QString& adb, const QString& serie, const QString& datei,
                const QString& ziel) {
    const auto lauf =
        Kern::adb(adb, {QStringLiteral("-s"), serie, QStringLiteral("push"), datei, ziel}, 60);
    if (lauf.code != 0)
        throw TFFehler(QStringLiteral("Übertragen auf die Lyra fehlgeschlagen: ") + meldung(lauf));
}

// The step shown while the board installs, from its progress report.
void zeigeInstallation(Stand& stand, const Kern::Bericht& p, double minutenLaenge,
                       QString& letzterText, Uhr::time_point& schrittBeginn) {
    const QString text = p.value(QStringLiteral("text"));
    if (text != letzterText) {
        letzterText = text;
        schrittBeginn = Uhr::now();
    }
    const qint64 m = qint64(seit(schrittBeginn) / minutenLaenge);
    QString detail;
    if (m < 1)
        detail = QStringLiteral("Läuft. USB- und LAN-Kabel stecken lassen.");
    else if (m < 15)
        detail = QStringLiteral("Läuft. Dieser Schritt seit %1 Min. USB- und LAN-Kabel stecken "
                                "lassen.")
                     .arg(m);
    else
        detail = QStringLiteral("Seit %1 Minuten keine Bewegung — sie hängt vielleicht. Kabel "
                                "stecken lassen; sie versucht es von selbst weiter.")
                     .arg(m);
    bool ok = false;
    double prozent = p.value(QStringLiteral("prozent")).toDouble(&ok);
    if (!ok || std::isnan(prozent)) prozent = 0;
    stand.schritt(QStringLiteral("Installation: ") + text, detail, std::clamp(prozent, 0.0, 100.0));
}

} // namespace

void Kern::lyraAuftrag(Stand& stand, const QJsonObject& geraet, const QJsonObject& liste,
                       const QString& basis, const QString& code,
                       const std::optional<QString>& werkzeugToken, const Takt& takt) {
    // Preparation.
    const auto fremd = feld<QJsonObject>(liste, QStringLiteral("fremd"));
    const auto erststart = feld<QJsonObject>(liste, QStringLiteral("erststart"));
    if (!fremd || !fremd->contains(QStringLiteral("adb_mac")) || !erststart)
        throw TFFehler(
            QStringLiteral("Die Geräteliste enthält keine Angaben zur Lyra für den Mac."));
    const QString modell = Lyra::modell(geraet);
    const QString adb = werkzeug(stand, fremd->value(QStringLiteral("adb_mac")), basis,
                                 QStringLiteral("USB-Werkzeug"), takt);
    const QString skript = datei(stand, erststart->value(QStringLiteral("skript")), basis,
                                 QStringLiteral("Erststart-Skript"), QStringLiteral(".sh"), takt);
    const QString dienst =
        datei(stand, erststart->value(QStringLiteral("dienst")), basis,
              QStringLiteral("Erststart-Dienst"), QStringLiteral(".service"), takt);

    // Finding the board.
    stand.schritt(QStringLiteral("Lyra wird gesucht"));
    adbStarten(adb);
    const QStringList serien = Lyra::suche(stand, adb, {}, takt).serien;
    if (serien.isEmpty()) {
        if (rockchipAmUsb())
            throw TFFehler(QStringLiteral(
                "Die Lyra ist angesteckt, antwortet aber nicht. USB-Kabel ab- und wieder "
                "anstecken (ohne eine Taste zu drücken), eine Minute warten und noch einmal "
                "starten."));
        throw TFFehler(QStringLiteral(
            "Keine Lyra gefunden. Die Lyra mit dem USB-C-Kabel an den Mac anstecken, eine Minute "
            "warten, bis sie gestartet ist, und noch einmal starten. Am USB-C-Adapter: ein Kabel "
            "mit Daten verwenden, kein reines Ladekabel."));
    }
    const QString serie = Lyra::einzigeLyra(adb, serien, modell);
    stand.log(QStringLiteral("Lyra gefunden"));

    // Checking the board.
    const QString env =
        shell(adb, serie, QStringLiteral("grep -s '^HARDWARE_ID=' /opt/ems/.env"), 30).aus;
    static const QRegularExpression kennungMuster(QStringLiteral("ems-[0-9a-f]+"));
    if (const auto k = kennungMuster.match(env);
        k.hasMatch() && env.contains(QStringLiteral("HARDWARE_ID="))) {
        stand.setzeErgebnis(Ergebnis{
            QStringLiteral("Diese Lyra ist schon eingerichtet"),
            QStringLiteral("Kennung %1. Es wurde nichts geändert. Zum Neu-Einrichten zuerst „Auf "
                           "Werkszustand zurücksetzen“ wählen.")
                .arg(k.captured())});
        return;
    }

    const QString uname = shell(adb, serie, QStringLiteral("uname -v"), 30).aus;
    const QDate mindestens = tf(QStringLiteral("yyyy-MM-dd"))
                                 .datum(feld<QString>(geraet, QStringLiteral("min_kernel_datum"))
                                            .value_or(QStringLiteral("2026-10-14")))
                                 .value_or(QDate());
    const auto kernel = kernelDatum(uname);
    if (!kernel) {
        stand.log(QStringLiteral("Stand des Werks-Images nicht erkannt: ") + uname.trimmed());
    } else if (mindestens.isValid() && *kernel < mindestens) {
        throw TFFehler(QStringLiteral("Das Werks-Image dieser Lyra ist zu alt (Stand %1, nötig ab "
                                      "%2). Zuerst oben „Auf Werkszustand zurücksetzen“ wählen "
                                      "(spielt das neue Werks-Image auf), danach noch einmal "
                                      "einrichten.")
                           .arg(Lyra::datum(*kernel), Lyra::datum(mindestens)));
    } else {
        stand.log(QStringLiteral("Werks-Image in Ordnung (Stand %1)").arg(Lyra::datum(*kernel)));
    }

    // Installing the first-start service.
    stand.schritt(QStringLiteral("Lyra wird eingerichtet"));
    uebertrage(adb, serie, skript, SKRIPT_NEU);
    uebertrage(adb, serie, dienst, DIENST);

    QString beitritt = code;
    if (beitritt.isEmpty() && werkzeugToken) beitritt = boxCode(stand, *werkzeugToken);
    // The code goes into a shell line: nothing but these characters may reach it.
    // Anchored to the whole text: "$" alone would let a final line feed through.
    static const QRegularExpression codeMuster(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z2-9]{6,10}")));
    if (!beitritt.isEmpty() && !codeMuster.match(beitritt).hasMatch())
        throw TFFehler(QStringLiteral("Der Beitrittscode enthält unerlaubte Zeichen."));
    const QString hinweis =
        beitritt.isEmpty()
            ? QString()
            : QStringLiteral(" Der Beitrittscode ist hinterlegt: Sie hängt danach gleich an ihrer "
                             "Anlage.");

    QString befehl = QStringLiteral(
        "chmod 755 /usr/local/sbin/torvi-erststart.neu && mv -f "
        "/usr/local/sbin/torvi-erststart.neu /usr/local/sbin/torvi-erststart && chmod 644 "
        "/etc/systemd/system/torvi-erststart.service && mkdir -p /var/lib/torvi");
    if (!beitritt.isEmpty())
        befehl += QStringLiteral(" && rm -f /var/lib/torvi/beitritt-ergebnis && echo %1 > "
                                 "/var/lib/torvi/beitrittscode && chmod 600 "
                                 "/var/lib/torvi/beitrittscode")
                      .arg(beitritt);
    befehl += QStringLiteral(" && sync && systemctl daemon-reload && systemctl enable "
                             "torvi-erststart.service && systemctl restart --no-block "
                             "torvi-erststart.service && echo TF_OK");
    const auto einrichten = shell(adb, serie, befehl, 60);
    if (!einrichten.aus.contains(QStringLiteral("TF_OK")))
        throw TFFehler(QStringLiteral("Einrichten auf der Lyra fehlgeschlagen: ") +
                       meldung(einrichten));
    stand.log(QStringLiteral("Erststart auf der Lyra eingerichtet und gestartet"));
    if (!beitritt.isEmpty()) stand.log(QStringLiteral("Beitrittscode auf der Lyra hinterlegt"));

    // Following the installation.
    const auto beginn = Uhr::now();
    const auto frist = beginn + std::chrono::duration_cast<Uhr::duration>(
                                    std::chrono::duration<double>(takt.lyraFrist));
    auto letzteAktivitaet = beginn;
    auto schrittBeginn = beginn;
    QString letzterZustand, letzterText;
    bool routeGemeldet = false;
    const auto ergebnis = [&](const QString& titel, const QString& text) {
        stand.setzeErgebnis(Ergebnis{titel, text});
    };
    const QString vorbereitet = QStringLiteral("Lyra ist vorbereitet");
    Bericht s;
    for (;;) {
        if (Uhr::now() >= frist) {
            ergebnis(QStringLiteral("Lyra installiert noch"),
                     QStringLiteral("Die Installation läuft auf der Lyra von selbst weiter. Strom "
                                    "und LAN stecken lassen; sie erscheint danach im "
                                    "Dashboard.") +
                         hinweis);
            return;
        }
        stand.pruefeAbbruch();
        stand.ruhe(takt.lyraBlickPause);
        stand.pruefeAbbruch();

        std::optional<ProzessErgebnis> lauf;
        try {
            lauf = shell(adb, serie, QStringLiteral("cat /var/lib/torvi/erststart-status"), 20);
        } catch (...) {
        }
        if (!lauf || lauf->code != 0 || lauf->aus.isEmpty()) {
            QStringList jetzt;
            try {
                jetzt = lyraSerien(adb);
            } catch (...) {
            }
            if (jetzt.contains(serie)) continue;
            ergebnis(vorbereitet,
                     QStringLiteral("Die USB-Verbindung wurde getrennt. Die Lyra installiert sich "
                                    "von selbst weiter, sobald sie per LAN am Internet hängt "
                                    "(etwa 15 Minuten).") +
                         hinweis);
            return;
        }

        s = status(lauf->aus);
        const QString z = s.value(QStringLiteral("zustand"));
        if (z != letzterZustand) {
            stand.log(
                QStringLiteral("Lyra meldet: %1 · %2").arg(z, s.value(QStringLiteral("text"))));
            letzterZustand = z;
        }
        if (z == QLatin1String("fertig")) break;
        if (z == QLatin1String("installiert")) {
            letzteAktivitaet = Uhr::now();
            const auto p = lyraFortschritt(adb, serie);
            if (p && !p->value(QStringLiteral("text")).isEmpty())
                zeigeInstallation(stand, *p, takt.lyraMinute, letzterText, schrittBeginn);
            else
                stand.schritt(QStringLiteral("Lyra installiert die Firmware"),
                              QStringLiteral("Das dauert 5 bis 15 Minuten. USB-Kabel und "
                                             "LAN-Kabel stecken lassen."));
            continue;
        }
        if (z == QLatin1String("fehler")) {
            letzteAktivitaet = Uhr::now();
            const auto p = lyraFortschritt(adb, serie);
            QString grund;
            if (p && p->value(QStringLiteral("art")) == QLatin1String("fehler") &&
                !p->value(QStringLiteral("text")).isEmpty())
                grund = QStringLiteral(" Grund: %1.").arg(p->value(QStringLiteral("text")));
            stand.schritt(QStringLiteral("Installation läuft nicht"),
                          s.value(QStringLiteral("text")) + QLatin1Char('.') + grund);
            continue;
        }
        if (z == QLatin1String("abgelehnt"))
            throw TFFehler(
                ablehnungText(s.value(QStringLiteral("kennung")), s.value(QStringLiteral("text"))));

        if (s.value(QStringLiteral("text")).contains(QStringLiteral("Stammzertifikat")))
            stand.schritt(QStringLiteral("Lyra lädt die Stammzertifikate"),
                          QStringLiteral("Sie ist am Netz und lädt ein Paket nach (1 bis 5 "
                                         "Minuten). USB-Kabel und LAN-Kabel stecken lassen."));
        else
            stand.schritt(QStringLiteral("Lyra wartet auf das Netzwerk"),
                          QStringLiteral("Mit LAN-Kabel am Internet installiert sie sofort."));
        const double ruhig = seit(letzteAktivitaet);
        if (ruhig <= takt.lyraNetzPruefung) continue;
        if (!ausgabeOderNichts(adb, serie, QStringLiteral("ip -4 route show default"))
                 .contains(QStringLiteral("default"))) {
            ergebnis(vorbereitet,
                     QStringLiteral("Sie hat gerade kein Internet. Sobald sie per LAN am Internet "
                                    "hängt, installiert sie sich von selbst (etwa 15 Minuten) und "
                                    "erscheint dann im Dashboard.") +
                         hinweis);
            return;
        }
        if (ruhig < takt.lyraServerFrist) {
            if (!routeGemeldet) {
                stand.log(QStringLiteral("Lyra hat eine Netzwerkverbindung, wartet weiter"));
                routeGemeldet = true;
            }
            continue;
        }
        ergebnis(vorbereitet,
                 QStringLiteral("Sie hat eine Netzwerkverbindung, erreicht den Torvi-Server aber "
                                "noch nicht. Sie versucht es von selbst weiter und erscheint "
                                "danach im Dashboard. Sonst: Firewall bzw. Internetzugang des "
                                "Netzwerks prüfen.") +
                     hinweis);
        return;
    }

    QString beitrittSatz = QStringLiteral(
        "Die Box erscheint im Dashboard unter „Plexon hinzufügen“ als nicht zugewiesen.");
    if (!beitritt.isEmpty())
        beitrittSatz =
            ausgabeOderNichts(adb, serie, QStringLiteral("cat /var/lib/torvi/beitritt-ergebnis"))
                        .trimmed() == QLatin1String("angenommen")
                ? QStringLiteral("Die Box ist über den Beitrittscode ihrer Anlage zugeordnet.")
                : QStringLiteral("Der Beitrittscode wurde nicht angenommen (abgelaufen oder schon "
                                 "verwendet). Die Box erscheint im Dashboard unter „Plexon "
                                 "hinzufügen“ als nicht zugewiesen.");
    ergebnis(
        QStringLiteral("Lyra fertig eingerichtet"),
        QStringLiteral("Kennung %1. %2").arg(s.value(QStringLiteral("kennung")), beitrittSatz));
}
