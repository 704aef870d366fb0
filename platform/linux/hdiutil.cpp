// hdiutil: the attached disk images, which on Linux are loop devices, and the
// self-update's image (a squashfs file) attached and detached.
#include "platform/linux/abbildanhang.h"
#include "platform/linux/abbildliste.h"
#include "platform/linux/start.h"

// Matches the arguments against a few exact call shapes and hands each to one function. Number and
// order must fit, so the same options in another order raise the usage error. Listing prints a
// property list, attaching prints the device and its folder, and detaching prints nothing here;
// its two shapes differ only in the force flag passed on.
int main(int argc, char** argv) {
    return Ersatz::starte(
        argc, argv,
        QStringLiteral("hdiutil info -plist | hdiutil attach -nobrowse -readonly -noautoopen "
                       "-mountpoint ORDNER ABBILD | hdiutil detach [-force] ORDNER"),
        [](const QStringList& a) {
            if (a == QStringList{QStringLiteral("info"), QStringLiteral("-plist")}) {
                Ersatz::druckePlist(Ersatz::abbildListe());
                return 0;
            }
            if (a.size() == 7 &&
                a.mid(0, 5) == QStringList{QStringLiteral("attach"), QStringLiteral("-nobrowse"),
                                           QStringLiteral("-readonly"),
                                           QStringLiteral("-noautoopen"),
                                           QStringLiteral("-mountpoint")}) {
                // The command line has the folder in a[5] and the image in a[6]; the call takes
                // them the other way round.
                const QString geraet = Ersatz::haengeAbbildAn(a[6], a[5]);
                Ersatz::ausgabe(geraet + QStringLiteral("\t\t\t") + a[5]);
                return 0;
            }
            if (a.size() == 2 && a[0] == QLatin1String("detach")) {
                Ersatz::loeseAbbild(a[1], false);
                return 0;
            }
            if (a.size() == 3 && a[0] == QLatin1String("detach") &&
                a[1] == QLatin1String("-force")) {
                Ersatz::loeseAbbild(a[2], true);
                return 0;
            }
            throw Ersatz::Nutzungsfehler{};
        });
}
