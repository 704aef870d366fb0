/*
 * Mounts a single volume in one of three ways and returns where it ended up. Root gets a folder
 * under the common base and calls mount(2); if the kernel has no driver for vfat, fusefat takes
 * over on the same folder. Other users go through udisksctl, which picks the folder itself. After
 * either helper the mount table is read again, because an exit code of 0 alone does not count as
 * success.
 */
#include "platform/linux/einhaengen.h"
#include "platform/linux/einhaengetabelle.h"
#include "platform/linux/ersatzfehler.h"
#include "platform/linux/hilfslauf.h"
#include "platform/linux/pfade.h"
#include "platform/linux/zeichenkette.h"
#include "platform/systemfehler.h"

#include <algorithm>
#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ersatz {

namespace {

// A fresh, empty folder for the volume that nobody else has mounted on.
std::string neuerOrt(const std::string& kennung) {
    const std::string basis = einhaengeOrdner();
    legeOrdnerAn(basis);
    struct stat st;
    // lstat does not follow links, so a symbolic link in place of the base folder is refused, as
    // is a folder that root does not own.
    if (::lstat(basis.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0)
        throw Fehler("Der Ordner „" + basis + "“ für eingehängte Volumes ist nicht brauchbar.");
    const std::vector<Einhaengung> belegt = einhaengungen();
    // For sdb1 the names tried are sdb1, sdb1-2 and so on up to sdb1-20. An existing folder is
    // reused only if nothing is mounted on it and it is empty; any mkdir error other than EEXIST
    // ends the search.
    for (int n = 1; n <= 20; ++n) {
        const std::string ort = basis + '/' + kennung + (n > 1 ? '-' + std::to_string(n) : "");
        if (::mkdir(ort.c_str(), 0755) == 0) return ort;
        if (errno != EEXIST) break;
        const bool frei = std::none_of(belegt.begin(), belegt.end(),
                                       [&](const Einhaengung& e) { return e.ort == ort; });
        if (frei && ::lstat(ort.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && eintraege(ort).empty())
            return ort;
    }
    throw Fehler("Für „" + kennung + "“ findet sich kein freier Ordner in „" + basis + "“.");
}

// The sentence, with the tool's own words after it when it said any.
std::string mitGrund(const std::string& satz, const std::string& grund) {
    return getrimmt(satz + ' ' + getrimmt(grund));
}

void mitFusefat(const Volume& v, const std::string& ort, bool nurLesen) {
    // blkdev makes the kernel wait at unmount until fusefat has written everything.
    const std::string optionen =
        (nurLesen ? "ro" : "rw+") + std::string(",blkdev,fsname=") + v.geraet;
    const Hilfslauf lauf = fuehreAus("fusefat", {"-o", optionen, v.geraet, ort}, 30);
    if (lauf.code != 0 || !einhaengungVon(v.imKern, einhaengungen()))
        throw Fehler(
            mitGrund("„" + v.kennung + "“ lässt sich mit fusefat nicht einhängen.", lauf.fehler));
}

std::string mitUdisks(const Volume& v, bool nurLesen) {
    std::vector<std::string> argumente{"mount", "-b", v.geraet, "--no-user-interaction"};
    if (nurLesen) argumente.insert(argumente.end(), {"-o", "ro"});
    const Hilfslauf lauf = fuehreAus("udisksctl", argumente, 50);
    const auto e = einhaengungVon(v.imKern, einhaengungen());
    if (lauf.code != 0 || !e)
        throw Fehler(mitGrund("„" + v.kennung + "“ lässt sich nicht einhängen.", lauf.fehler));
    return e->ort;
}

} // namespace

std::string einhaengeOrdner() {
    return "/run/torviflash";
}

bool einhaengbar(const Volume& v) {
    return v.dateisystem == "vfat" || v.dateisystem == "exfat";
}

std::string haengeEin(const Volume& v, bool nurLesen) {
    if (::geteuid() != 0) return mitUdisks(v, nurLesen);
    const std::string ort = neuerOrt(v.kennung);
    const unsigned long flags = MS_NOSUID | MS_NODEV | (nurLesen ? MS_RDONLY : 0);
    if (::mount(v.geraet.c_str(), ort.c_str(), v.dateisystem.c_str(), flags, nullptr) == 0)
        return ort;
    // Kept at once, because later calls may overwrite errno.
    const int fehler = errno;
    // Whatever fails from here on, the folder is removed before the error travels on. rmdir takes
    // only an empty folder, so it cannot delete files.
    try {
        // ENODEV: this kernel has no driver for the file system.
        if (fehler == ENODEV && v.dateisystem == "vfat") {
            mitFusefat(v, ort, nurLesen);
            return ort;
        }
        throw Fehler("„" + v.kennung + "“ lässt sich nicht einhängen (" +
                     Plattform::systemfehler(fehler) + ").");
    } catch (...) {
        ::rmdir(ort.c_str());
        throw;
    }
}

} // namespace Ersatz
