// diskutil: disk facts, mounting, unmounting and ejecting.
#include "platform/linux/diskbefehle.h"
#include "platform/linux/ganzedisk.h"
#include "platform/linux/start.h"

int main(int argc, char** argv) {
    using namespace Ersatz;
    return starte(argc, argv,
                  QStringLiteral("diskutil list -plist | info -plist ZIEL | mountDisk /dev/DISK | "
                                 "unmountDisk [force] /dev/DISK | eject /dev/DISK"),
                  [](const QStringList& a) {
                      const auto ist = [&](const QStringList& anfang) {
                          return a.mid(0, anfang.size()) == anfang;
                      };
                      if (a == QStringList{"list", "-plist"}) return liste();
                      if (a.size() == 3 && ist({"info", "-plist"})) return auskunft(a[2]);
                      // The system's own disk is never changed, whatever the operation.
                      if (a.size() >= 2 && !ist({"info"})) nichtDasSystem(a.last());
                      if (a.size() == 2 && ist({"mountDisk"})) return mountDisk(a[1]);
                      if (a.size() == 2 && ist({"unmountDisk"})) return unmountDisk(a[1], false);
                      if (a.size() == 3 && ist({"unmountDisk", "force"}))
                          return unmountDisk(a[2], true);
                      if (a.size() == 2 && ist({"eject"})) return eject(a[1]);
                      throw Nutzungsfehler{};
                  });
}
