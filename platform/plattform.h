#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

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
// Flushes the device's write cache to the medium; the result is not judged.
void vollFlush(int fd);

// Asks for a pipe that holds `wunsch` bytes and returns what it holds now; a
// pipe that cannot grow keeps its size.
qint64 pipeGroesse(int fd, qint64 wunsch);
// Hands bytes to a pipe; like write(2), it may take fewer. On Linux the pipe
// takes the pages themselves (vmsplice) instead of a copy: they must stay
// unchanged until the reader has read them.
qint64 inPipe(int fd, const char* daten, qint64 anzahl);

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
