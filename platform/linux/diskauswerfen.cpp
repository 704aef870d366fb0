#include "core/fehler.h"
#include "platform/linux/abgleich.h"
#include "platform/linux/diskaushaengen.h"
#include "platform/linux/diskbefehle.h"
#include "platform/linux/ganzedisk.h"
#include "platform/linux/griff.h"
#include "platform/linux/hilfslauf.h"
#include "platform/linux/start.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Ersatz {

namespace {

// A loop device is detached, as macOS detaches an ejected disk image. Its
// partitions go first: this kernel would otherwise keep them.
void loeseSchleife(const Datentraeger& d, int fd) {
    if (::geteuid() != 0) {
        const Hilfslauf lauf = fuehreAus(QStringLiteral("udisksctl"),
                                         {QStringLiteral("loop-delete"), QStringLiteral("-b"),
                                          d.geraet, QStringLiteral("--no-user-interaction")},
                                         50);
        if (lauf.code != 0)
            throw TFFehler(QStringLiteral("„%1“ lässt sich nicht auswerfen. %2")
                               .arg(d.name, lauf.fehler.trimmed())
                               .trimmed());
        return;
    }
    entferneKernPartitionen(fd, d.name);
    if (::ioctl(fd, LOOP_CLR_FD, 0) != 0)
        throw TFFehler(
            QStringLiteral("„%1“ lässt sich nicht auswerfen (%2).").arg(d.name, grund(errno)));
}

} // namespace

int eject(const QString& angabe) {
    nurEchtesSystem();
    // Mount points come from the mount table: no volume needs probing.
    const Datentraeger d = gesuchteDisk(angabe, false, 0);
    try {
        haengeAlleAus(d, false);
    } catch (const TFFehler& f) {
        throw TFFehler(QStringLiteral("„%1“ lässt sich nicht auswerfen: %2").arg(d.name, f.text));
    }
    Fd g = oeffne(d.geraet, O_RDONLY | O_NONBLOCK);
    if (g.offen()) {
        ::fsync(g.get());
        ::ioctl(g.get(), BLKFLSBUF, 0);
    } else if (::geteuid() == 0) {
        throw TFFehler(
            QStringLiteral("„%1“ lässt sich nicht auswerfen (%2).").arg(d.name, grund(errno)));
    }
    if (d.bus == QLatin1String("Disk Image"))
        loeseSchleife(d, g.get());
    else if (d.bus == QLatin1String("USB") && g.offen())
        ::ioctl(g.get(), CDROMEJECT, 0); // the reader lets the medium go; a card slot cannot
    ausgabe(QStringLiteral("%1 ist ausgeworfen.").arg(d.name));
    return 0;
}

} // namespace Ersatz
