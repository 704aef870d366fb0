#include "cli/einstieg.h"

#include "app/app.h"
#include "cli/abbruchsignal.h"
#include "cli/ausgabe.h"
#include "download/download.h"
#include "sdcard/sdcard.h"
#include "update/update.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

std::optional<QString> Einstieg::wert(const QStringList& argumente, const QString& name) {
    const qsizetype i = argumente.indexOf(name);
    if (i < 0 || i + 1 >= argumente.size()) return std::nullopt;
    return argumente[i + 1];
}

QStringList Einstieg::werte(const QStringList& argumente, const QString& name) {
    QStringList gefunden;
    for (qsizetype i = 0; i + 1 < argumente.size(); ++i)
        if (argumente[i] == name) gefunden << argumente[++i];
    return gefunden;
}

namespace {

// Qt's own warnings in a command-line mode: these write nothing to standard
// error, and the log file holds the program's lines only.
void qtMeldungVerwerfen(QtMsgType, const QMessageLogContext&, const QString&) {}

int wlanVorschau(const QString& name, const QString& passwort) {
    if (const auto meldung = Kern::wlanFehler(name, passwort)) {
        Ausgabe::zeile(QStringLiteral("FEHLER: ") + *meldung);
        return 1;
    }
    Ausgabe::text(Kern::wlanConfig(name, passwort));
    return 0;
}

int erneuern() {
    // SIGINT and SIGTERM cancel the update as they cancel a job, so that the
    // image is detached and the partial copy removed.
    Stand stand;
    const Abbruchsignal wache(stand);
    try {
        const Kern::Geraeteliste geladen = Kern::manifest();
        Ausgabe::zeile(QStringLiteral("ERNEUERT: ") +
                       Kern::selbstErneuern(stand, geladen.liste, geladen.basis));
        return 0;
    } catch (const std::exception& e) {
        Ausgabe::zeile(QStringLiteral("FEHLER: ") + fehlerText(e));
        return 1;
    }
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

// The command-line mode the arguments ask for, ready to run; nothing when
// they ask for none.
std::optional<std::function<int()>> modus(const QStringList& argumente, const QString& passwort) {
    const bool virtuell = argumente.contains(QStringLiteral("--virtuell"));

    // The first mode that applies runs; the order is the precedence.
    const qsizetype vorschau = argumente.indexOf(QStringLiteral("--wlan-vorschau"));
    if (vorschau >= 0 && vorschau + 2 < argumente.size())
        return [=] { return wlanVorschau(argumente[vorschau + 1], argumente[vorschau + 2]); };

    if (argumente.contains(QStringLiteral("--erneuern"))) return erneuern;

    if (argumente.contains(QStringLiteral("--aufraeumen"))) return aufraeumen;

    if (argumente.contains(QStringLiteral("--medien"))) return [=] { return medien(virtuell); };

    if (const auto id = Einstieg::wert(argumente, QStringLiteral("--auftrag"))) {
        std::optional<WlanDaten> wlan;
        if (const auto name = Einstieg::wert(argumente, QStringLiteral("--wlan")))
            wlan = WlanDaten{*name, passwort};
        const Auftragsmodus modus = argumente.contains(QStringLiteral("--werkszustand"))
                                        ? Auftragsmodus::werkszustand
                                        : Auftragsmodus::einrichten;
        const bool codeNochmal = argumente.contains(QStringLiteral("--code-nochmal"));
        return [=, id = *id] {
            return Einstieg::auftrag(
                id, Einstieg::werte(argumente, QStringLiteral("--ziel")),
                Einstieg::wert(argumente, QStringLiteral("--code")).value_or(QString()), virtuell,
                modus, wlan, codeNochmal);
        };
    }
    return std::nullopt;
}

} // namespace

int Einstieg::main(int argc, char** argv) {
    // Read before anything else runs: the arguments before an application
    // object takes Qt's own options out of them, the password before any
    // child could inherit it.
    QStringList argumente;
    for (int i = 0; i < argc; ++i)
        argumente << Einstellungen::prozessText(argv[i]);
    const QString passwort = Einstellungen::nimmWlanPasswort();
    // Decided here once for the whole process: a reader that stops early
    // (a pipe to a decoder, a closed connection) is an error to handle where
    // it happens, never a signal that ends the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The self-test makes its own (off-screen) application.
    if (const auto ziel = Einstieg::wert(argumente, QStringLiteral("--selbsttest"))) {
        qInstallMessageHandler(qtMeldungVerwerfen);
        const App::Selbsttest aus = App::selbsttest(argc, argv, *ziel);
        Ausgabe::zeile(aus.zeile);
        // The self-test ends the process here: a device-list load that is
        // still on its way is not waited for.
        std::fflush(stdout);
        std::_Exit(aus.code);
    }
    const auto gewaehlt = modus(argumente, passwort);
    // Without a mode the desktop app opens; Qt's warnings then go where Qt
    // sends them (standard error), never into the log file.
    if (!gewaehlt) return App::starten(argc, argv);
    qInstallMessageHandler(qtMeldungVerwerfen);
    QCoreApplication app(argc, argv);
    return (*gewaehlt)();
}
