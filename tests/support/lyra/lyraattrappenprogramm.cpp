// lyra-attrappe ORDNER [BESCHREIBUNG.json]: a simulated Lyra for the demo and
// for trying the program by hand. Sets up ORDNER as Lyrawerkstatt does (device
// list in ORDNER/quelle, tool archives, first-start files, factory image),
// plugs in one board, prints "BEREIT <serial>" and serves until it gets
// SIGTERM or SIGINT; then it stops its adb server.
#include "tests/support/lyra/werkstatt.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalRohr[2];

// A board that installs itself in four polls of the product's 5 s.
QJsonObject demoBrett() {
    return {
        {"uname", "#1 SMP PREEMPT Mon Oct 20 08:15:00 CST 2026"},
        {"beitritt_ergebnis", "angenommen"},
        {"ablauf", QJsonArray{QJsonObject{{"status", "zustand=warten\ntext=Wartet auf das "
                                                     "Netzwerk\n"}},
                              QJsonObject{{"status", "zustand=installiert\ntext=läuft\n"},
                                          {"fortschritt", "prozent=20\ntext=Pakete laden\n"}},
                              QJsonObject{{"status", "zustand=installiert\ntext=läuft\n"},
                                          {"fortschritt", "prozent=70\ntext=Dienste einrichten\n"}},
                              QJsonObject{{"status", "zustand=fertig\ntext=Angemeldet\n"
                                                     "kennung=ems-4f2a9c\n"}}}},
        {"flash", QJsonObject{{"vorlauf_ms", 2500}, {"pause_ms", 150}}}};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 2) {
        std::fputs("Aufruf: lyra-attrappe ORDNER [BESCHREIBUNG.json]\n", stderr);
        return 2;
    }
    QJsonObject beschreibung = demoBrett();
    if (a.size() > 2) {
        QFile f(a[2]);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fputs("Beschreibung nicht lesbar\n", stderr);
            return 2;
        }
        beschreibung = QJsonDocument::fromJson(f.readAll()).object();
    }

    ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalRohr);
    std::signal(SIGTERM, [](int) { (void)!::write(signalRohr[0], "x", 1); });
    std::signal(SIGINT, [](int) { (void)!::write(signalRohr[0], "x", 1); });
    QSocketNotifier wecker(signalRohr[1], QSocketNotifier::Read);
    QObject::connect(&wecker, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    Lyrawerkstatt werkstatt(a[1]);
    LyraAttrappe* brett = werkstatt.fehler().isEmpty() ? werkstatt.stecke(beschreibung) : nullptr;
    if (!brett) {
        std::fprintf(stderr, "%s\n", qPrintable(werkstatt.fehler()));
        return 1;
    }
    std::printf("BEREIT %s\n", qPrintable(brett->serie()));
    std::fflush(stdout);
    return app.exec();
}
