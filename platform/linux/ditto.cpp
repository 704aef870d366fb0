// ditto: unpacks zip archives and copies folder trees.
#include "platform/linux/auspacken.h"
#include "platform/linux/kopie.h"
#include "platform/linux/start.h"

// Chooses between two jobs by the shape of the arguments: exactly -x -k and two paths unpacks an
// archive, two paths without a leading dash copies. Anything else, such as another option, raises
// the usage error.
int main(int argc, char** argv) {
    return Ersatz::starte(
        argc, argv, QStringLiteral("ditto -x -k ARCHIV ZIELORDNER | ditto QUELLE ZIEL"),
        [](const QStringList& a) {
            if (a.size() == 4 && a[0] == QLatin1String("-x") && a[1] == QLatin1String("-k"))
                Ersatz::auspacken(a[2], a[3]);
            else if (a.size() == 2 && !a[0].startsWith(QLatin1Char('-')) &&
                     !a[1].startsWith(QLatin1Char('-')))
                Ersatz::kopiere(a[0], a[1]);
            else
                throw Ersatz::Nutzungsfehler{};
            return 0;
        });
}
