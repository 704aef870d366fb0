// The dashboard double as a program of its own, for tests that need it in
// another process: `dashboard-attrappe [PORT]` prints its address
// ("http://127.0.0.1:PORT/") as the first line and serves until it is ended.

#include "tests/support/dashboard/attrappe.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList argumente = QCoreApplication::arguments();
    quint16 port = 0;
    if (argumente.size() > 2) {
        std::fprintf(stderr, "Aufruf: dashboard-attrappe [PORT]\n");
        return 2;
    }
    if (argumente.size() == 2) {
        bool zahl = false;
        port = argumente[1].toUShort(&zahl);
        if (!zahl) {
            std::fprintf(stderr, "Der Port muss eine Zahl von 0 bis 65535 sein.\n");
            return 2;
        }
    }
    DashboardAttrappe attrappe;
    if (attrappe.starten(port) == 0) {
        std::fprintf(stderr, "Port %u ist nicht frei.\n", unsigned(port));
        return 1;
    }
    std::printf("%s\n", qPrintable(attrappe.adresse()));
    std::fflush(stdout);
    return app.exec();
}
