// Fetches one file through the verified cache, as a job would, in a process of
// its own that a test may kill at any moment.
// Arguments: base address, file name, SHA-256, size, and for a tool archive
// its start file. Prints the cached file or the tool's program.

#include "download/download.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = QCoreApplication::arguments();
    if (a.size() != 5 && a.size() != 6) return 2;
    QJsonObject eintrag{{"datei", a[2]}, {"sha256", a[3]}, {"groesse", a[4].toDouble()}};
    Stand stand;
    try {
        QString pfad;
        if (a.size() == 6) {
            eintrag[QStringLiteral("start")] = a[5];
            pfad = Kern::werkzeug(stand, eintrag, a[1], QStringLiteral("USB-Werkzeug"));
        } else {
            pfad = Kern::datei(stand, eintrag, a[1], QStringLiteral("Image"));
        }
        std::printf("%s\n", qPrintable(pfad));
        return 0;
    } catch (const std::exception& e) {
        std::printf("FEHLER: %s\n", qPrintable(fehlerText(e)));
        return 1;
    }
}
