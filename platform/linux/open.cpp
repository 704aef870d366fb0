// open: starts an app bundle's executable detached, as macOS's open does.
#include "platform/linux/oeffnen.h"
#include "platform/linux/start.h"

int main(int argc, char** argv) {
    return Ersatz::starte(argc, argv, QStringLiteral("open APP"), [](const QStringList& a) {
        if (a.size() != 1 || a[0].startsWith(QLatin1Char('-'))) throw Ersatz::Nutzungsfehler{};
        Ersatz::starteLosgeloest(Ersatz::buendelProgramm(a[0]));
        return 0;
    });
}
