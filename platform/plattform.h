#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

// Everything in which the macOS and the Linux build differ. One implementation
// file per system; callers never ask which system they run on.
namespace Plattform {

// Path of a system tool by its macOS name: diskutil, hdiutil, authopen, ioreg,
// ditto, codesign, open, gunzip. On Linux these are our stand-ins; the variable
// TORVIFLASH_SYSTEM names a folder that replaces theirs.
QString systemwerkzeug(const QString& name);

// On Linux a stand-in too: it decodes with zlib like the macOS tool, which
// the GNU tool's own decoder cannot keep up with.
inline QString gunzip() {
    return systemwerkzeug(QStringLiteral("gunzip"));
}
inline QString sync() {
    return QStringLiteral("/bin/sync");
}
inline QString sh() {
    return QStringLiteral("/bin/sh");
}

// pipe(2) and socketpair(2) (a Unix stream pair) whose descriptors children
// do not inherit; false with errno when they fail.
bool pipe(int fds[2]);
bool socketpair(int fds[2]);

// Tells the system that `fd` is about to be read from start to end.
void leseVoraus(int fd);

// The raw device of a whole disk such as "disk4" or "loop3".
QString rohGeraet(const QString& disk);
// Switches a freshly opened raw device to unbuffered transfers, so that a
// read-back reads the card and not a cache. Returns false when it cannot.
bool ungepuffert(int fd);
// Flushes the device's write cache to the medium. False (errno set) when the
// system refuses: what was written may then still be lost with the power.
bool vollFlush(int fd);
// Makes an open file's data and size durable on its medium, not only handed
// to the drive's cache. False (errno set) when the system refuses.
bool dateiFlush(int fd);
// Makes a folder's entries durable, so that a file renamed or made in it
// is found under its name after a power cut. False (errno set) on failure.
bool ordnerFlush(const QString& ordner);
// The same for the file or folder at `pfad`, which is opened for it (links
// are not followed). False (errno set) when it cannot be opened or flushed.
bool pfadFlush(const QString& pfad);
// Makes `wurzel` and every regular file and folder beneath it durable, so
// that a tree renamed into place after it is found whole after a power cut.
// Links and special files are left alone. False (errno set) at the first
// entry that fails.
bool baumFlush(const QString& wurzel);
// The device's logical sector size, which every unbuffered transfer must be
// a whole multiple of; 512 when the device does not tell.
qint64 sektorGroesse(int fd);

// Has the memory allocator give every large block a mapping of its own,
// which goes back to the system when the block is freed. The app runs job
// after job, each on threads of its own; freed buffers of earlier jobs must
// not stay with the allocator.
void grosseBloeckeZurueckgeben();

// Names the calling thread (at most 15 bytes are kept), so that tools and
// benchmarks can tell its time apart; threads it starts carry the name too
// where the system passes it on.
void fadenName(const char* name);

// Why the unmounted whole disk is not yet free for a raw write: a partition
// (or the disk) still held by a file system or a program. When it is free,
// whatever the system still holds of it in its caches is written and dropped,
// so that nothing old lands on or is read instead of the new image. Nothing
// when free; a device that may not be opened here cannot be judged and counts
// as free.
std::optional<QString> karteBelegt(const QString& disk);

// Asks for a pipe that holds `wunsch` bytes and returns what it holds now; a
// pipe that cannot grow keeps its size.
qint64 pipeGroesse(int fd, qint64 wunsch);
// Hands bytes to a pipe; like write(2), it may take fewer. On Linux the pipe
// takes the pages themselves (vmsplice) instead of a copy: they must stay
// unchanged until the reader has read them.
qint64 inPipe(int fd, const char* daten, qint64 anzahl);

// Where the running program lies: its app bundle ("…/Torvi Flash.app") when the
// executable sits in one (Contents/MacOS), otherwise the executable's folder.
QString appOrt();
// The same for the executable at `programm` (a resolved path): both systems
// differ only in how they find their own executable.
QString appOrtVon(const QString& programm);
// Swaps two existing paths in one step, so that each name shows the other's
// content; nothing else changes. False with errno when it cannot. The swap
// survives a power cut only once their folder is flushed (ordnerFlush).
bool tausche(const QString& a, const QString& b);
// The program that opens an app bundle (macOS's open). On Linux the stand-in
// inside that bundle, since the running program's own may be gone after an update.
QString oeffner(const QString& app);

// What tells a file from another that took its name: a file replaced
// under the same path differs in one of these.
struct Dateikennung {
    quint64 geraet = 0;
    quint64 knoten = 0;
    qint64 groesse = 0;
    qint64 geaendert = 0; // seconds
    bool operator==(const Dateikennung&) const = default;
};
// Nothing when there is no file at `pfad`. Deleted files give their numbers
// to new ones: an identity tells a file apart from a later one under the same
// path only while the earlier one is held open.
std::optional<Dateikennung> dateiKennung(const QString& pfad);
// The identity of the open file `fd`; nothing when it cannot be read.
std::optional<Dateikennung> dateiKennung(int fd);

// The system's description of an errno value; safe on any thread, unlike strerror.
QString fehlertext(int nummer);

// Whole-disk entries of an attached test image, as a regular expression.
QString testabbildMuster();

// Keeps the computer from sleeping while the object lives (a card must not
// be left half-written). When the system offers no way, `aktiv` is false and
// `grund` says why; nothing else changes.
class Wachhaltung {
  public:
    explicit Wachhaltung(const QString& zweck);
    ~Wachhaltung();
    Wachhaltung(const Wachhaltung&) = delete;
    Wachhaltung& operator=(const Wachhaltung&) = delete;

    bool aktiv() const { return !art_.isEmpty(); }
    // How: "logind", "systemd-inhibit", "IOPMAssertion"; empty: not at all.
    const QString& art() const { return art_; }
    // Why not, when it is not active.
    const QString& grund() const { return grund_; }

  private:
    QString art_;
    QString grund_;
    struct Griff;
    std::unique_ptr<Griff> griff;
};

} // namespace Plattform
