// hdiutil: the attached disk images, which on Linux are loop devices.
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

} // namespace

int main(int argc, char** argv) {
    return Ersatz::starte(argc, argv, QStringLiteral("hdiutil info -plist"),
                          [](const QStringList& a) {
                              if (a != QStringList{"info", "-plist"})
                                  throw Ersatz::Nutzungsfehler{};
                              QVariantList abbilder;
                              for (const QString& name : Ersatz::ganzeDatentraeger()) {
                                  if (!Ersatz::istSchleife(name)) continue;
                                  if (const auto d = Ersatz::erfasse(name, true))
                                      abbilder << abbild(*d);
                              }
                              Ersatz::druckePlist({{QStringLiteral("images"), abbilder}});
                              return 0;
                          });
}
