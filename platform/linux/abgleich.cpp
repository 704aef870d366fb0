/*
 * Compares the partitions the kernel lists in sysfs with those of a partition table and removes,
 * resizes or adds kernel entries until they match. The wanted list and the kernel's list share one
 * struct, so they can be compared directly. Starts and lengths stay in 512-byte sectors until the
 * ioctl, which takes bytes. The result of a single partition change is not reported, so a caller
 * who needs certainty must read the kernel's list again.
 */
#include "platform/linux/abgleich.h"
#include "platform/linux/pfade.h"
#include "platform/linux/sysfs.h"
#include "platform/linux/zeichenkette.h"

#include <algorithm>

#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

namespace Ersatz {

namespace {

// The kernel gives an extended partition only one or two sectors, so that
// nobody puts a file system onto the container.
std::vector<KernPartition> soll(const Tabelle& tabelle) {
    std::vector<KernPartition> liste;
    for (const TabellenEintrag& e : tabelle.eintraege)
        liste.push_back(KernPartition{e.nummer, e.startSektor,
                                      e.erweitert ? std::min<int64_t>(e.sektoren, 2) : e.sektoren,
                                      0});
    return liste;
}

// The device number is left out, because `soll` has none to offer and sets it to 0.
bool gleich(const KernPartition& a, const KernPartition& b) {
    return a.nummer == b.nummer && a.startSektor == b.startSektor && a.sektoren == b.sektoren;
}

// Order does not matter here, only that the sizes agree and each entry of `a` has an equal in `b`.
bool gleich(const std::vector<KernPartition>& a, const std::vector<KernPartition>& b) {
    if (a.size() != b.size()) return false;
    for (const KernPartition& p : a)
        if (std::none_of(b.begin(), b.end(), [&](const KernPartition& q) { return gleich(p, q); }))
            return false;
    return true;
}

bool blkpg(int fd, int op, const KernPartition& p) {
    blkpg_partition teil{};
    teil.pno = p.nummer;
    // BLKPG counts in bytes: a start at sector 2048 becomes 1048576.
    teil.start = p.startSektor * 512;
    teil.length = p.sektoren * 512;
    blkpg_ioctl_arg arg{};
    arg.op = op;
    arg.datalen = sizeof teil;
    arg.data = &teil;
    return ::ioctl(fd, BLKPG, &arg) == 0;
}

} // namespace

dev_t geraetAus(const std::string& text) {
    const std::vector<std::string> teil = teile(text, ':');
    if (teil.size() != 2) return 0;
    return makedev(unsigned(alsZahl(teil[0]).value_or(0)), unsigned(alsZahl(teil[1]).value_or(0)));
}

std::vector<KernPartition> kernPartitionen(const std::string& disk) {
    std::vector<KernPartition> liste;
    const std::string ordner = sysfs() + "/block/" + disk;
    for (const std::string& name : eintraege(ordner, true)) {
        // The kernel names a partition after its disk: sdb1, loop3p1.
        if (!name.starts_with(disk)) continue;
        const std::string pfad = ordner + '/' + name;
        const int64_t nummer = liesZahl(pfad + "/partition", 0);
        // Entries without a positive partition number are not partitions.
        if (nummer <= 0) continue;
        liste.push_back(KernPartition{int(nummer), liesZahl(pfad + "/start"),
                                      liesZahl(pfad + "/size"), geraetAus(lies(pfad + "/dev"))});
    }
    // Directory order is no number order: by name, sdb10 would come before sdb2.
    std::sort(liste.begin(), liste.end(),
              [](const KernPartition& a, const KernPartition& b) { return a.nummer < b.nummer; });
    return liste;
}

void gleicheAb(int fd, const std::string& disk, const Tabelle& tabelle) {
    // An unread table says nothing about the disk; going on could remove partitions that are still
    // valid.
    if (!tabelle.gelesen) return;
    const std::vector<KernPartition> ziel = soll(tabelle);
    std::vector<KernPartition> ist = kernPartitionen(disk);
    if (gleich(ziel, ist)) return;
    if (::ioctl(fd, BLKRRPART) == 0) {
        ist = kernPartitionen(disk);
        // An empty result although the table has entries means the re-read found nothing, so they
        // are added singly below.
        if (!ist.empty() || ziel.empty()) return;
    }
    for (const KernPartition& p : ist) {
        const auto neu = std::find_if(ziel.begin(), ziel.end(),
                                      [&](const KernPartition& q) { return q.nummer == p.nummer; });
        // The start cannot be changed in place: a partition moved from sector 2048 to 4096 is
        // deleted here and added again below. If only the length differs, a resize is enough.
        if (neu == ziel.end() || neu->startSektor != p.startSektor)
            blkpg(fd, BLKPG_DEL_PARTITION, p);
        else if (neu->sektoren != p.sektoren)
            blkpg(fd, BLKPG_RESIZE_PARTITION, *neu);
    }
    // Read again after the deletions: a busy partition refused to go and still holds its number,
    // so it is not added a second time.
    ist = kernPartitionen(disk);
    for (const KernPartition& p : ziel)
        if (std::none_of(ist.begin(), ist.end(),
                         [&](const KernPartition& q) { return q.nummer == p.nummer; }))
            blkpg(fd, BLKPG_ADD_PARTITION, p);
}

void entferneKernPartitionen(int fd, const std::string& disk) {
    for (const KernPartition& p : kernPartitionen(disk))
        blkpg(fd, BLKPG_DEL_PARTITION, p);
}

} // namespace Ersatz
