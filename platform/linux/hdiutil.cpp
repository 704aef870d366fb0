// hdiutil: the attached disk images, which on Linux are loop devices, and the
// self-update's image (a squashfs file) attached and detached.
#include "platform/linux/abbildanhang.h"
#include "platform/linux/datentraeger.h"
#include "platform/linux/plistausgabe.h"
#include "platform/linux/start.h"

namespace {

QVariantMap abbild(const Ersatz::Datentraeger& d) {
    QVariantList teile{QVariantMap{{QStringLiteral("dev-entry"), d.geraet},
                                   {QStringLiteral("content-hint"), d.schema}}};
    for (const Ersatz::Volume& v : d.volumes) {
        if (v.nummer == 0) continue;
        QVariantMap teil{{QStringLiteral("dev-entry"), v.geraet},
                         {QStringLiteral("content-hint"), v.art}};
        if (!v.ort.isEmpty()) teil.insert(QStringLiteral("mount-point"), v.ort);
        teile << teil;
    }
    return {{QStringLiteral("image-path"), d.abbild},
            {QStringLiteral("writeable"), !d.nurLesen},
            {QStringLiteral("system-entities"), teile}};
}

int info() {
    QVariantList abbilder;
    for (const QString& name : Ersatz::ganzeDatentraeger()) {
        if (!Ersatz::istSchleife(name)) continue;
        // No volume names are printed, so only the whole disk's content is probed.
        if (const auto d = Ersatz::erfasse(name, true, 0)) abbilder << abbild(*d);
    }
    Ersatz::druckePlist({{QStringLiteral("images"), abbilder}});
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return Ersatz::starte(
        argc, argv,
        QStringLiteral("hdiutil info -plist | hdiutil attach -nobrowse -readonly -noautoopen "
                       "-mountpoint ORDNER ABBILD | hdiutil detach [-force] ORDNER"),
        [](const QStringList& a) {
            if (a == QStringList{"info", "-plist"}) return info();
            if (a.size() == 7 && a.mid(0, 5) == QStringList{"attach", "-nobrowse", "-readonly",
                                                            "-noautoopen", "-mountpoint"}) {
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
