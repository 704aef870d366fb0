// A pass-through file system that records what reaches its files, as a card
// would see it: every write with its bytes and every fsync, in the order they
// arrive. A loop device on one of its files turns the card's flushes into
// fsync calls here.
//
//   aufzeichner QUELLE PROTOKOLLE PUNKT
//
// serves the files of the folder QUELLE at PUNKT and appends what happens to
// the file NAME to PROTOKOLLE/NAME.strom (the record layout is in
// stromprotokoll.h). It prints "bereit" once the mount is in place and runs
// until it is unmounted. Single-threaded on purpose: the log's order is the
// order in which the calls were answered.
#define FUSE_USE_VERSION 35

#include "tests/support/strom/stromprotokoll.h"

#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::string quelle;
std::string protokolle;

std::string echt(const char* pfad) {
    return quelle + pfad;
}

// An open file: the backing file's descriptor and its log's.
struct Offen {
    int fd = -1;
    int log = -1;
};

Offen* offen(fuse_file_info* fi) {
    return reinterpret_cast<Offen*>(fi->fh);
}

int fehler() {
    return -errno;
}

// The whole record or nothing useful: a log with a torn record is read as
// ending before it.
bool anhaengen(int log, const Stromkopf& kopf, const char* daten) {
    iovec teile[2] = {{const_cast<Stromkopf*>(&kopf), sizeof kopf},
                      {const_cast<char*>(daten), size_t(kopf.laenge)}};
    const size_t gesamt = sizeof kopf + size_t(kopf.laenge);
    return ::writev(log, teile, daten ? 2 : 1) == ssize_t(daten ? gesamt : sizeof kopf);
}

int oeffnen(const char* pfad, fuse_file_info* fi, int fd) {
    if (fd < 0) return fehler();
    // Also for reading: an fsync through any descriptor makes the file durable.
    const std::string log = protokolle + pfad + ".strom";
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    auto* o = new Offen{fd, logFd};
    fi->fh = reinterpret_cast<uint64_t>(o);
    // Every write reaches this process at once, in the size the caller
    // chose, never gathered in the kernel's cache first.
    fi->direct_io = 1;
    return 0;
}

void* beginnen(fuse_conn_info*, fuse_config* cfg) {
    // No attribute or data caching: the file is what the backing file says.
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    std::printf("bereit\n");
    std::fflush(stdout);
    return nullptr;
}

int attribute(const char* pfad, struct stat* st, fuse_file_info* fi) {
    if (fi && fi->fh) return ::fstat(offen(fi)->fd, st) == 0 ? 0 : fehler();
    return ::lstat(echt(pfad).c_str(), st) == 0 ? 0 : fehler();
}

int verzeichnis(const char* pfad, void* puffer, fuse_fill_dir_t fuellen, off_t, fuse_file_info*,
                fuse_readdir_flags) {
    DIR* d = ::opendir(echt(pfad).c_str());
    if (!d) return fehler();
    while (const dirent* e = ::readdir(d))
        fuellen(puffer, e->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    ::closedir(d);
    return 0;
}

int oeffne(const char* pfad, fuse_file_info* fi) {
    return oeffnen(pfad, fi, ::open(echt(pfad).c_str(), (fi->flags & ~O_DIRECT) | O_CLOEXEC));
}

int lege(const char* pfad, mode_t modus, fuse_file_info* fi) {
    return oeffnen(
        pfad, fi, ::open(echt(pfad).c_str(), (fi->flags & ~O_DIRECT) | O_CREAT | O_CLOEXEC, modus));
}

int lies(const char*, char* daten, size_t anzahl, off_t versatz, fuse_file_info* fi) {
    const ssize_t n = ::pread(offen(fi)->fd, daten, anzahl, versatz);
    return n < 0 ? fehler() : int(n);
}

int schreibe(const char*, const char* daten, size_t anzahl, off_t versatz, fuse_file_info* fi) {
    const Offen* o = offen(fi);
    const ssize_t n = ::pwrite(o->fd, daten, anzahl, versatz);
    if (n < 0) return fehler();
    // What the backing file took is what the card got.
    if (!anhaengen(o->log, {STROM_SCHREIBEN, 0, uint64_t(versatz), uint64_t(n)}, daten))
        return -EIO;
    return int(n);
}

int synchron(const char*, int, fuse_file_info* fi) {
    return anhaengen(offen(fi)->log, {STROM_FLUSH, 0, 0, 0}, nullptr) ? 0 : -EIO;
}

// A close is no barrier: a card keeps in its cache what no flush made durable.
int schliessen(const char*, fuse_file_info*) {
    return 0;
}

int freigeben(const char*, fuse_file_info* fi) {
    Offen* o = offen(fi);
    ::close(o->fd);
    ::close(o->log);
    delete o;
    return 0;
}

int kuerzen(const char* pfad, off_t groesse, fuse_file_info* fi) {
    const int r = fi && fi->fh ? ::ftruncate(offen(fi)->fd, groesse)
                               : ::truncate(echt(pfad).c_str(), groesse);
    return r == 0 ? 0 : fehler();
}

int zeiten(const char* pfad, const timespec tv[2], fuse_file_info*) {
    return ::utimensat(AT_FDCWD, echt(pfad).c_str(), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fehler();
}

int rechte(const char* pfad, mode_t modus, fuse_file_info*) {
    return ::chmod(echt(pfad).c_str(), modus) == 0 ? 0 : fehler();
}

int platz(const char* pfad, struct statvfs* st) {
    return ::statvfs(echt(pfad).c_str(), st) == 0 ? 0 : fehler();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Aufruf: aufzeichner QUELLE PROTOKOLLE PUNKT\n");
        return 2;
    }
    quelle = argv[1];
    protokolle = argv[2];

    fuse_operations ops{};
    ops.init = beginnen;
    ops.getattr = attribute;
    ops.readdir = verzeichnis;
    ops.open = oeffne;
    ops.create = lege;
    ops.read = lies;
    ops.write = schreibe;
    ops.fsync = synchron;
    ops.flush = schliessen;
    ops.release = freigeben;
    ops.truncate = kuerzen;
    ops.utimens = zeiten;
    ops.chmod = rechte;
    ops.statfs = platz;

    std::vector<char*> args{argv[0],
                            argv[3],
                            const_cast<char*>("-f"),
                            const_cast<char*>("-s"),
                            const_cast<char*>("-o"),
                            const_cast<char*>("auto_unmount,default_permissions")};
    return fuse_main(int(args.size()), args.data(), &ops, nullptr);
}
