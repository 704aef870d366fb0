#include "dashboard/dashboard.h"
#include "download/download.h"
#include "lyra/lyra.h"
#include "lyra/shell.h"
#include "lyra/suche.h"
#include "lyra/verfolgung.h"

#include <QRegularExpression>

namespace {

const QString SKRIPT_NEU = QStringLiteral("/usr/local/sbin/torvi-erststart.neu");
const QString DIENST = QStringLiteral("/etc/systemd/system/torvi-erststart.service");

// What the setup brings along: adb and the two first-start files, as local paths.
struct Mitgebracht {
    QString adb;
    QString skript;
    QString dienst;
};

Mitgebracht holeWerkzeuge(Stand& stand, const QJsonObject& liste, const QString& basis,
                          const Takt& takt) {
    const auto fremd = Kern::feld<QJsonObject>(liste, QStringLiteral("fremd"));
    const auto erststart = Kern::feld<QJsonObject>(liste, QStringLiteral("erststart"));
    if (!fremd || !fremd->contains(QStringLiteral("adb_mac")) || !erststart)
        throw TFFehler(
            QStringLiteral("Die Geräteliste enthält keine Angaben zur Lyra für den Mac."));
    Mitgebracht mit;
    mit.adb = Kern::werkzeug(stand, fremd->value(QStringLiteral("adb_mac")), basis,
                             QStringLiteral("USB-Werkzeug"), takt);
    mit.skript = Kern::datei(stand, erststart->value(QStringLiteral("skript")), basis,
                             QStringLiteral("Erststart-Skript"), QStringLiteral(".sh"), takt);
    mit.dienst = Kern::datei(stand, erststart->value(QStringLiteral("dienst")), basis,
                             QStringLiteral("Erststart-Dienst"), QStringLiteral(".service"), takt);
    return mit;
}

// The serial of the one Lyra that adb sees.
QString findeLyra(Stand& stand, const QString& adb, const QString& modell, const Takt& takt) {
    stand.schritt(QStringLiteral("Lyra wird gesucht"));
    Kern::adbStarten(adb);
    const QStringList serien = Lyra::suche(stand, adb, {}, takt).serien;
    if (serien.isEmpty()) {
        if (Kern::rockchipAmUsb())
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
    return serie;
}

// The identity of an installation that is already on the board.
std::optional<QString> vorhandeneKennung(const QString& adb, const QString& serie) {
    const QString env =
        Lyra::shell(adb, serie, QStringLiteral("grep -s '^HARDWARE_ID=' /opt/ems/.env"), 30).aus;
    static const QRegularExpression kennung(QStringLiteral("ems-[0-9a-f]+"));
    const auto treffer = kennung.match(env);
    if (!treffer.hasMatch() || !env.contains(QStringLiteral("HARDWARE_ID="))) return std::nullopt;
    return treffer.captured();
}

Ergebnis schonEingerichtet(const QString& kennung) {
    return {QStringLiteral("Diese Lyra ist schon eingerichtet"),
            QStringLiteral("Kennung %1. Es wurde nichts geändert. Zum Neu-Einrichten zuerst „Auf "
                           "Werkszustand zurücksetzen“ wählen.")
                .arg(kennung)};
}

// Refuses a board whose factory image is older than the device entry allows.
void pruefeWerksImage(Stand& stand, const QString& adb, const QString& serie,
                      const QJsonObject& geraet) {
    const QString uname = Lyra::shell(adb, serie, QStringLiteral("uname -v"), 30).aus;
    const QDate mindestens =
        tf(QStringLiteral("yyyy-MM-dd"))
            .datum(Kern::feld<QString>(geraet, QStringLiteral("min_kernel_datum"))
                       .value_or(QStringLiteral("2026-10-14")))
            .value_or(QDate());
    const auto kernel = Kern::kernelDatum(uname);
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
}

QString meldung(const Kern::ProzessErgebnis& lauf) {
    return QString(lauf.aus + lauf.fehler).trimmed();
}

void uebertrage(const QString& adb, const QString& serie, const QString& datei,
                const QString& ziel) {
    const auto lauf =
        Kern::adb(adb, {QStringLiteral("-s"), serie, QStringLiteral("push"), datei, ziel}, 60);
    if (lauf.code != 0)
        throw TFFehler(QStringLiteral("Übertragen auf die Lyra fehlgeschlagen: ") + meldung(lauf));
}

// The join code that goes onto the board: the one given, else one the dashboard
// hands out when the tool is paired.
QString codeFuerBrett(Stand& stand, const QString& code,
                      const std::optional<QString>& werkzeugToken) {
    const QString beitritt =
        code.isEmpty() && werkzeugToken ? Kern::boxCode(stand, *werkzeugToken) : code;
    // It goes into a shell line unquoted.
    if (!beitritt.isEmpty() && !Kern::codeFuerLyra(beitritt))
        throw TFFehler(QStringLiteral("Der Beitrittscode enthält unerlaubte Zeichen."));
    return beitritt;
}

QString installationsBefehl(const QString& beitritt) {
    QString befehl = QStringLiteral(
        "chmod 755 /usr/local/sbin/torvi-erststart.neu && mv -f "
        "/usr/local/sbin/torvi-erststart.neu /usr/local/sbin/torvi-erststart && chmod 644 "
        "/etc/systemd/system/torvi-erststart.service && mkdir -p /var/lib/torvi");
    if (!beitritt.isEmpty())
        befehl += QStringLiteral(" && rm -f /var/lib/torvi/beitritt-ergebnis && echo %1 > "
                                 "/var/lib/torvi/beitrittscode && chmod 600 "
                                 "/var/lib/torvi/beitrittscode")
                      .arg(beitritt);
    return befehl + QStringLiteral(" && sync && systemctl daemon-reload && systemctl enable "
                                   "torvi-erststart.service && systemctl restart --no-block "
                                   "torvi-erststart.service && echo TF_OK");
}

// Installs and starts the first-start service, with the join code when there is one.
void starteErststart(Stand& stand, const QString& adb, const QString& serie,
                     const QString& beitritt) {
    const auto lauf = Lyra::shell(adb, serie, installationsBefehl(beitritt), 60);
    if (!lauf.aus.contains(QStringLiteral("TF_OK")))
        throw TFFehler(QStringLiteral("Einrichten auf der Lyra fehlgeschlagen: ") + meldung(lauf));
    stand.log(QStringLiteral("Erststart auf der Lyra eingerichtet und gestartet"));
    if (!beitritt.isEmpty()) stand.log(QStringLiteral("Beitrittscode auf der Lyra hinterlegt"));
}

} // namespace

void Kern::lyraAuftrag(Stand& stand, const QJsonObject& geraet, const QJsonObject& liste,
                       const QString& basis, const QString& code,
                       const std::optional<QString>& werkzeugToken, const Takt& takt) {
    const Mitgebracht mit = holeWerkzeuge(stand, liste, basis, takt);
    const QString serie = findeLyra(stand, mit.adb, Lyra::modell(geraet), takt);
    if (const auto kennung = vorhandeneKennung(mit.adb, serie)) {
        stand.setzeErgebnis(schonEingerichtet(*kennung));
        return;
    }
    pruefeWerksImage(stand, mit.adb, serie, geraet);

    stand.schritt(QStringLiteral("Lyra wird eingerichtet"));
    uebertrage(mit.adb, serie, mit.skript, SKRIPT_NEU);
    uebertrage(mit.adb, serie, mit.dienst, DIENST);
    const QString beitritt = codeFuerBrett(stand, code, werkzeugToken);
    starteErststart(stand, mit.adb, serie, beitritt);

    const bool geholt = code.isEmpty() && !beitritt.isEmpty();
    stand.setzeErgebnis(Lyra::verfolgeInstallation(stand, mit.adb, serie, beitritt, geholt, takt));
}
