#include "cli/einstieg.h"

#include "cli/ausgabe.h"
#include "cli/prozessdaten.h"
#include "core/kern.h"

#include <QCoreApplication>

namespace {

// Qt's own warnings go to the log file: command-line modes write nothing to
// standard error.
void qtMeldung(QtMsgType, const QMessageLogContext&, const QString& text) {
    Kern::protokollDatei(QStringLiteral("Qt: ") + text);
}

int wlanVorschau(const QString& name, const QString& passwort) {
    if (const auto meldung = Kern::wlanFehler(name, passwort)) {
        Ausgabe::zeile(QStringLiteral("FEHLER: ") + *meldung);
        return 1;
    }
    Ausgabe::text(Kern::wlanConfig(name, passwort));
    return 0;
}

int aufraeumen() {
    try {
        const Kern::Geraeteliste geladen = Kern::manifest();
        Ausgabe::zeile(QStringLiteral("FREI: ") + QString::number(Kern::aufraeumen(geladen.liste)));
        return 0;
    } catch (const std::exception& e) {
        Ausgabe::zeile(QStringLiteral("FEHLER: ") + fehlerText(e));
        return 1;
    }
}

int medien(bool virtuell) {
    for (const Medium& m : Kern::medien(4, 128, virtuell))
        Ausgabe::felder({m.disk, QString::number(m.bytes), m.anzeige});
    return 0;
}

int ohneModus() {
    Ausgabe::text(
        QStringLiteral(
            "Torvi Flash %1\n"
            "Die Fensteroberfläche gibt es in dieser Fassung noch nicht. Aufruf als "
            "Kommandozeilenwerkzeug:\n"
            "  torviflash --wlan-vorschau NAME PASSWORT\n"
            "      zeigt die WLAN-Einstellungen, die auf eine SD-Karte geschrieben würden.\n"
            "  torviflash --aufraeumen\n"
            "      löscht aus dem Zwischenspeicher, was die Geräteliste nicht mehr nennt.\n"
            "  torviflash --medien [--virtuell]\n"
            "      listet die Karten, die beschrieben werden dürfen.\n"
            "  torviflash --auftrag GERÄT --ziel DISK [--code CODE] [--wlan NAME] [--virtuell]\n"
            "      schreibt die SD-Karte für ein Gerät der Geräteliste; das WLAN-Passwort kommt "
            "aus TORVIFLASH_WLAN_PASSWORT.\n")
            .arg(QString::fromLatin1(TF_VERSION)));
    return 0;
}

} // namespace

std::optional<QString> Einstieg::wert(const QStringList& argumente, const QString& name) {
    const qsizetype i = argumente.indexOf(name);
    if (i < 0 || i + 1 >= argumente.size()) return std::nullopt;
    return argumente[i + 1];
}

int Einstieg::main(int argc, char** argv) {
    // Read before anything else runs: the arguments before Qt takes its own
    // options out, the password before any child could inherit it.
    const QStringList argumente = Prozessdaten::argumente(argc, argv);
    const QString passwort = Prozessdaten::nimmGeheimnis("TORVIFLASH_WLAN_PASSWORT");
    qInstallMessageHandler(qtMeldung);
    QCoreApplication app(argc, argv);
    const bool virtuell = argumente.contains(QStringLiteral("--virtuell"));

    // The first mode that applies runs; the order is the precedence.
    const qsizetype vorschau = argumente.indexOf(QStringLiteral("--wlan-vorschau"));
    if (vorschau >= 0 && vorschau + 2 < argumente.size())
        return wlanVorschau(argumente[vorschau + 1], argumente[vorschau + 2]);

    if (argumente.contains(QStringLiteral("--aufraeumen"))) return aufraeumen();

    if (argumente.contains(QStringLiteral("--medien"))) return medien(virtuell);

    if (const auto id = wert(argumente, QStringLiteral("--auftrag"))) {
        std::optional<WlanDaten> wlan;
        if (const auto name = wert(argumente, QStringLiteral("--wlan")))
            wlan = WlanDaten{*name, passwort};
        return auftrag(*id, wert(argumente, QStringLiteral("--ziel")),
                       wert(argumente, QStringLiteral("--code")).value_or(QString()), virtuell,
                       argumente.contains(QStringLiteral("--werkszustand")), wlan);
    }

    return ohneModus();
}
