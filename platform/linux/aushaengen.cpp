#include "platform/linux/aushaengen.h"
#include "platform/linux/einhaengen.h"
#include "platform/linux/ersatzfehler.h"
#include "platform/linux/griff.h"
#include "platform/linux/hilfslauf.h"
#include "platform/linux/pfade.h"
#include "platform/linux/zeichenkette.h"
#include "platform/systemfehler.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ersatz {

namespace {

bool istOffen(dev_t geraet) {
    for (const std::string& pid : eintraege("/proc", true)) {
        if (!std::isdigit(static_cast<unsigned char>(pid.front()))) continue;
        const std::string fds = "/proc/" + pid + "/fd";
        for (const std::string& fd : eintraege(fds)) {
            struct stat st;
            if (::stat((fds + '/' + fd).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
                st.st_rdev == geraet)
                return true;
        }
    }
    return false;
}

void mitUdisks(const Einhaengung& e, bool erzwingen) {
    std::vector<std::string> argumente{"unmount", "-b", e.quelle, "--no-user-interaction"};
    if (erzwingen) argumente.push_back("--force");
    const Hilfslauf lauf = fuehreAus("udisksctl", argumente, 50);
    if (lauf.code != 0)
        throw Fehler(
            getrimmt("„" + e.ort + "“ lässt sich nicht aushängen. " + getrimmt(lauf.fehler)));
}

std::string nichtErzwungen(const Einhaengung& e, int fehler) {
    return "„" + e.ort + "“ lässt sich auch erzwungen nicht aushängen (" +
           Plattform::systemfehler(fehler) + ").";
}

void erzwungen(const Einhaengung& e) {
    const char* ort = e.ort.c_str();
    if (Fd g = oeffne(e.ort, O_RDONLY | O_DIRECTORY); g.offen()) ::syncfs(g.get());
    if (istFuse(e)) {
        // Cutting the connection ends every open file, as a forced unmount on macOS does.
        if (::umount2(ort, MNT_FORCE | MNT_DETACH | UMOUNT_NOFOLLOW) != 0)
            throw Fehler(nichtErzwungen(e, errno));
        return;
    }
    // A detached kernel file system lives on until its last file is closed and
    // would then write into whatever is on the card by then: read-only first.
    if (::mount(nullptr, ort, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        throw Fehler("„" + e.ort +
                     "“ lässt sich auch erzwungen nicht aushängen: Ein Programm schreibt noch "
                     "darauf. Bitte das Programm beenden.");
    if (::umount2(ort, MNT_DETACH | UMOUNT_NOFOLLOW) != 0) throw Fehler(nichtErzwungen(e, errno));
}

} // namespace

std::optional<std::string> belegt(const std::string& pfad) {
    struct stat st;
    if (::stat(pfad.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    // A file system the kernel still holds, also one detached lazily, claims
    // the device for itself; a process that has it open keeps pages of its own.
    if (istOffen(st.st_rdev)) return "„" + pfad + "“ ist noch in einem Programm geöffnet.";
    Fd g = oeffne(pfad, O_RDONLY | O_EXCL);
    if (!g.offen() && errno == EBUSY)
        return "„" + pfad + "“ wird noch benutzt: Ein Programm hat dort eine Datei offen.";
    if (g.offen()) {
        // What is left in the device's cache must neither reach the card later nor be read
        // instead of what will be written.
        ::fsync(g.get());
        ::ioctl(g.get(), BLKFLSBUF, 0);
    }
    return std::nullopt;
}

void haengeAus(const Einhaengung& e, bool erzwingen) {
    if (::geteuid() != 0) return mitUdisks(e, erzwingen);
    if (::umount2(e.ort.c_str(), UMOUNT_NOFOLLOW) != 0) {
        const int fehler = errno;
        if (fehler != EBUSY)
            throw Fehler("„" + e.ort + "“ lässt sich nicht aushängen (" +
                         Plattform::systemfehler(fehler) + ").");
        if (!erzwingen)
            throw Fehler("„" + e.ort +
                         "“ wird noch benutzt: Ein Programm hat dort eine Datei oder einen Ordner "
                         "offen.");
        erzwungen(e);
    }
    if (e.ort.starts_with(einhaengeOrdner() + '/')) ::rmdir(e.ort.c_str());
}

} // namespace Ersatz
