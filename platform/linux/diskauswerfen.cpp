#include "platform/linux/abgleich.h"
#include "platform/linux/beginn.h"
#include "platform/linux/diskaushaengen.h"
#include "platform/linux/diskbefehle.h"
#include "platform/linux/ganzedisk.h"
#include "platform/linux/griff.h"
#include "platform/linux/hilfslauf.h"
#include "platform/linux/zeichenkette.h"
#include "platform/systemfehler.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Ersatz {

namespace {

std::string nichtAuswerfbar(const std::string& disk, int fehler) {
    return "„" + disk + "“ lässt sich nicht auswerfen (" + Plattform::systemfehler(fehler) + ").";
}

// A loop device is detached, as macOS detaches an ejected disk image. Its
// partitions go first: this kernel would otherwise keep them.
void loeseSchleife(const Datentraeger& d, int fd) {
    if (::geteuid() != 0) {
        const Hilfslauf lauf =
            fuehreAus("udisksctl", {"loop-delete", "-b", d.geraet, "--no-user-interaction"}, 50);
        if (lauf.code != 0)
            throw Fehler(
                getrimmt("„" + d.name + "“ lässt sich nicht auswerfen. " + getrimmt(lauf.fehler)));
        return;
    }
    entferneKernPartitionen(fd, d.name);
    if (::ioctl(fd, LOOP_CLR_FD, 0) != 0) throw Fehler(nichtAuswerfbar(d.name, errno));
}

} // namespace

int eject(const std::string& angabe) {
    nurEchtesSystem();
    // Mount points come from the mount table: no volume needs probing.
    const Datentraeger d = gesuchteDisk(angabe, false, 0);
    try {
        haengeAlleAus(d, false);
    } catch (const Fehler& f) {
        throw Fehler("„" + d.name + "“ lässt sich nicht auswerfen: " + f.text);
    }
    Fd g = oeffne(d.geraet, O_RDONLY | O_NONBLOCK);
    if (g.offen()) {
        ::fsync(g.get());
        ::ioctl(g.get(), BLKFLSBUF, 0);
    } else if (::geteuid() == 0) {
        throw Fehler(nichtAuswerfbar(d.name, errno));
    }
    if (d.bus == "Disk Image")
        loeseSchleife(d, g.get());
    else if (d.bus == "USB" && g.offen())
        ::ioctl(g.get(), CDROMEJECT, 0); // the reader lets the medium go; a card slot cannot
    zeile(d.name + " ist ausgeworfen.");
    return 0;
}

} // namespace Ersatz
