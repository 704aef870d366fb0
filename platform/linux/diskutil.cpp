// diskutil: disk facts, mounting, unmounting and ejecting. Built without Qt:
// the app asks it several times every couple of seconds.
#include "platform/linux/beginn.h"
#include "platform/linux/diskbefehle.h"
#include "platform/linux/ganzedisk.h"

int main(int argc, char** argv) {
    using namespace Ersatz;
    using Argumente = std::vector<std::string>;
    return beginne(argc, argv,
                   "diskutil list -plist | info -plist ZIEL | mountDisk /dev/DISK | "
                   "unmountDisk [force] /dev/DISK | eject /dev/DISK",
                   [](const Argumente& a) {
                       const auto ist = [&](const Argumente& anfang) {
                           return a.size() >= anfang.size() &&
                                  std::equal(anfang.begin(), anfang.end(), a.begin());
                       };
                       if (a == Argumente{"list", "-plist"}) return liste();
                       if (a.size() == 3 && ist({"info", "-plist"})) return auskunft(a[2]);
                       // The system's own disk is never changed, whatever the operation.
                       if (a.size() >= 2 && !ist({"info"})) nichtDasSystem(a.back());
                       if (a.size() == 2 && ist({"mountDisk"})) return mountDisk(a[1]);
                       if (a.size() == 2 && ist({"unmountDisk"})) return unmountDisk(a[1], false);
                       if (a.size() == 3 && ist({"unmountDisk", "force"}))
                           return unmountDisk(a[2], true);
                       if (a.size() == 2 && ist({"eject"})) return eject(a[1]);
                       throw Nutzungsfehler{};
                   });
}
