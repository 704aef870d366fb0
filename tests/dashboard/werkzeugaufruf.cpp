// One tool-API call in a process of its own: `werkzeugaufruf ENDPUNKT [JSON]`
// prints the answer's data object on standard output, or the error sentence
// on standard error with exit status 1.

#include "dashboard/dashboard.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList argumente = QCoreApplication::arguments();
    if (argumente.size() < 2 || argumente.size() > 3) {
        std::fprintf(stderr, "Aufruf: werkzeugaufruf ENDPUNKT [JSON]\n");
        return 2;
    }
    const QJsonObject inhalt = QJsonDocument::fromJson(argumente.value(2).toUtf8()).object();
    try {
        const QJsonObject daten = Kern::werkzeugApi(argumente[1], inhalt);
        std::printf("%s\n", QJsonDocument(daten).toJson(QJsonDocument::Compact).constData());
        return 0;
    } catch (const TFFehler& f) {
        std::fprintf(stderr, "%s\n", f.what());
        return 1;
    }
}
