#include "download/download.h"
#include "lyra/aufspielen.h"
#include "lyra/lyra.h"
#include "lyra/shell.h"
#include "lyra/suche.h"
#include "lyra/werksimage.h"

#include <QRegularExpression>

namespace {

// The two tools the reset needs, as local paths.
struct Werkzeuge {
    QString adb;
    QString upgradeTool;
};

// The device list's entries of the two tools and the factory image; throws when one is missing.
struct Angaben {
    QJsonValue adb;
    QJsonValue upgradeTool;
    QJsonObject image;
};

Angaben leseAngaben(const QJsonObject& geraet, const QJsonObject& liste) {
    const auto fremd = Kern::feld<QJsonObject>(liste, QStringLiteral("fremd"));
    const auto zustand = Kern::feld<QJsonObject>(geraet, QStringLiteral("werkszustand"));
    const auto image =
        zustand ? Kern::feld<QJsonObject>(*zustand, QStringLiteral("image")) : std::nullopt;
    if (!fremd || !fremd->contains(QStringLiteral("adb_mac")) ||
        !fremd->contains(QStringLiteral("upgrade_tool_mac")) || !image)
        throw TFFehler(
            QStringLiteral("Die Geräteliste enthält noch kein Werks-Image für die Lyra."));
    return {fremd->value(QStringLiteral("adb_mac")),
            fremd->value(QStringLiteral("upgrade_tool_mac")), *image};
}

Werkzeuge holeWerkzeuge(Stand& stand, const Angaben& angaben, const QString& basis,
                        const Takt& takt) {
    return {Kern::werkzeug(stand, angaben.adb, basis, QStringLiteral("USB-Werkzeug"), takt),
            Kern::werkzeug(stand, angaben.upgradeTool, basis, QStringLiteral("Bespiel-Werkzeug"),
                           takt)};
}

// Restarts a running Lyra into loader mode; the mode words once it is there.
QStringList schalteInLoader(Stand& stand, const Werkzeuge& w, const QString& serie,
                            const Takt& takt) {
    static const QRegularExpression kennung(QStringLiteral("ems-[0-9a-f]+"));
    const auto frueher = kennung.match(
        Lyra::shell(w.adb, serie, QStringLiteral("grep -s '^HARDWARE_ID=' /opt/ems/.env"), 30).aus);
    if (frueher.hasMatch())
        stand.log(
            QStringLiteral("Diese Lyra war als Plexon %1 eingerichtet").arg(frueher.captured()));
    stand.schritt(QStringLiteral("Lyra wird in den Bespiel-Modus geschaltet"));
    try {
        Kern::adb(w.adb,
                  {QStringLiteral("-s"), serie, QStringLiteral("reboot"), QStringLiteral("loader")},
                  30);
    } catch (...) {
    }
    QStringList modi;
    for (int versuch = 0; versuch < takt.lyraLoaderVersuche && modi.isEmpty(); ++versuch) {
        stand.pruefeAbbruch();
        stand.ruhe(takt.lyraLoaderPause);
        stand.pruefeAbbruch();
        modi = Kern::rockusb(w.upgradeTool, stand, takt);
    }
    if (modi.isEmpty())
        throw TFFehler(QStringLiteral(
            "Die Lyra wechselt nicht in den Bespiel-Modus. USB-Kabel abziehen, USER-Taste "
            "gedrückt halten, Kabel wieder anstecken, Taste nach 3 Sekunden loslassen und noch "
            "einmal starten."));
    return modi;
}

// The mode word of the one Rockchip device in loader or mask-ROM mode; a
// running Lyra is switched there first.
QString findeImLoader(Stand& stand, const Werkzeuge& w, const QString& modell, const Takt& takt) {
    stand.schritt(QStringLiteral("Lyra wird gesucht"));
    QStringList modi = Kern::rockusb(w.upgradeTool, stand, takt);
    if (modi.isEmpty()) {
        Kern::adbStarten(w.adb);
        const Lyra::Fund fund = Lyra::suche(stand, w.adb, w.upgradeTool, takt);
        if (fund.modi.isEmpty() && fund.serien.isEmpty())
            throw TFFehler(QStringLiteral(
                "Keine Lyra gefunden. Die Lyra mit dem USB-C-Kabel an den Mac anstecken, eine "
                "Minute warten und noch einmal starten. Startet sie nicht mehr: USER-Taste "
                "gedrückt halten, USB-Kabel anstecken, Taste nach 3 Sekunden loslassen und noch "
                "einmal starten."));
        modi = !fund.modi.isEmpty()
                   ? fund.modi
                   : schalteInLoader(stand, w, Lyra::einzigeLyra(w.adb, fund.serien, modell), takt);
    }
    if (modi.size() > 1)
        throw TFFehler(QStringLiteral("Es sind mehrere Rockchip-Geräte im Bespiel-Modus "
                                      "angesteckt. Bitte nur eine Lyra anstecken."));
    return modi.first();
}

// Waits for the flashed board to come back without the old installation; the
// date of its new factory image, or "" when it did not show up in time.
QString warteAufNeustart(Stand& stand, const QString& adb, const Takt& takt) {
    stand.schritt(QStringLiteral("Lyra startet neu"),
                  QStringLiteral("Das dauert etwa eine Minute."));
    QString datum;
    const auto beginn = std::chrono::steady_clock::now();
    while (Lyra::sekundenSeit(beginn) < takt.lyraNeustartFrist) {
        stand.pruefeAbbruch();
        stand.ruhe(takt.lyraNeustartPause);
        stand.pruefeAbbruch();
        QStringList serien;
        try {
            serien = Kern::lyraSerien(adb);
        } catch (...) {
        }
        if (serien.isEmpty()) continue;
        const QString serie = serien.first();
        if (const auto kernel =
                Kern::kernelDatum(Lyra::ausgabeOderNichts(adb, serie, QStringLiteral("uname -v"))))
            datum = Lyra::datum(*kernel);
        const QString da = Lyra::ausgabeOderNichts(
            adb, serie, QStringLiteral("test -e /opt/ems && echo DA || echo WEG"));
        if (da.contains(QStringLiteral("DA")))
            throw TFFehler(QStringLiteral(
                "Die Lyra hat nach dem Aufspielen noch die alte Installation. Bitte melden."));
        if (da.contains(QStringLiteral("WEG"))) break;
    }
    return datum;
}

Ergebnis imWerkszustand(const QString& datum) {
    const QString erster =
        datum.isEmpty()
            ? QStringLiteral("Das Werks-Image ist aufgespielt, die Lyra startet neu. ")
            : QStringLiteral("Werks-Image aufgespielt, die Lyra läuft wieder (Stand %1). ")
                  .arg(datum);
    return {QStringLiteral("Lyra ist im Werkszustand"),
            erster + QStringLiteral("Soll sie wieder ein Plexon werden: im Dashboard bei dieser "
                                    "Box „Neuinstallation freigeben“ drücken (falls sie dort "
                                    "schon stand) und hier „Einrichten“ starten.")};
}

} // namespace

void Kern::lyraWerkszustand(Stand& stand, const QJsonObject& geraet, const QJsonObject& liste,
                            const QString& basis, const Takt& takt) {
    const Angaben angaben = leseAngaben(geraet, liste);
    const Lyra::WerksImage image = Lyra::werksImage(angaben.image);
    stand.log(QStringLiteral("Lyra auf Werkszustand · Image: ") + image.titel);
    const Werkzeuge w = holeWerkzeuge(stand, angaben, basis, takt);
    const QString roh = Lyra::rohesWerksImage(stand, image, basis, takt);

    const QString modus = findeImLoader(stand, w, Lyra::modell(geraet), takt);
    stand.log(QStringLiteral("Lyra im Bespiel-Modus (%1)").arg(modus));

    Lyra::spieleAuf(stand, w.upgradeTool, roh, takt);
    stand.log(QStringLiteral("Werks-Image aufgespielt (Upgrade firmware ok)"));

    stand.setzeErgebnis(imWerkszustand(warteAufNeustart(stand, w.adb, takt)));
}
