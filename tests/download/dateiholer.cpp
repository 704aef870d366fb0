// Fetches one file through the verified cache, as a job would, in a process of
// its own that a test may kill at any moment.
// Arguments: base address, file name, SHA-256, size. Prints the cached file.

#include "download/download.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = QCoreApplication::arguments();
    if (a.size() != 5) return 2;
    const QJsonObject eintrag{{"datei", a[2]}, {"sha256", a[3]}, {"groesse", a[4].toDouble()}};
    Stand stand;
    try {
        const QString pfad = Kern::datei(stand, eintrag, a[1], QStringLiteral("Image"));
        std::printf("%s\n", qPrintable(pfad));
        return 0;
    } catch (const std::exception& e) {
        std::printf("FEHLER: %s\n", qPrintable(fehlerText(e)));
        return 1;
    }
}
