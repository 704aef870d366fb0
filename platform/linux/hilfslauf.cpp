/*
 * Runs a helper program under a time limit and returns its exit code with all it wrote. Output
 * goes into two files in memory instead of pipes: the child cannot block on a full pipe while the
 * parent only waits, and nothing has to be read before it has ended.
 */
#include "platform/linux/hilfslauf.h"
#include "platform/linux/ersatzfehler.h"
#include "platform/linux/griff.h"
#include "platform/linux/pfade.h"
#include "platform/linux/zeichenkette.h"
#include "platform/systemfehler.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Ersatz {

namespace {

// The child writes through a duplicate that shares this file offset, which then stands behind the
// last byte; without going back to 0 the read would find nothing.
std::string inhalt(int fd) {
    std::string daten;
    char puffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, puffer, sizeof puffer)) > 0;)
        daten.append(puffer, size_t(n));
    return daten;
}

bool ausfuehrbar(const std::string& pfad) {
    struct stat st;
    // access alone would also accept a folder, whose execute bit means permission to enter.
    return ::stat(pfad.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(pfad.c_str(), X_OK) == 0;
}

// Starts the program with standard input from /dev/null and its output in
// the two files; the child's number, or the error number.
pid_t starte(const std::string& pfad, const std::vector<std::string>& argumente, int aus,
             int fehler, int& fehlerNummer) {
    std::vector<char*> argv;
    // posix_spawn wants char* but leaves the strings alone; the pointers stay valid because pfad
    // and argumente outlive the call.
    argv.push_back(const_cast<char*>(pfad.c_str()));
    for (const std::string& a : argumente)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_addopen(&aktionen, 0, "/dev/null", O_RDONLY, 0);
    // The copies at 1 and 2 lose the close-on-exec flag, so they stay open in the program while
    // the originals close.
    posix_spawn_file_actions_adddup2(&aktionen, aus, 1);
    posix_spawn_file_actions_adddup2(&aktionen, fehler, 2);
    posix_spawnattr_t attribute;
    posix_spawnattr_init(&attribute);
    sigset_t leer;
    // The child starts with no signal blocked. It would otherwise inherit the caller's mask, and a
    // blocked SIGTERM would not end it at the time limit.
    sigemptyset(&leer);
    posix_spawnattr_setsigmask(&attribute, &leer);
    posix_spawnattr_setflags(&attribute, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    fehlerNummer = posix_spawn(&pid, argv[0], &aktionen, &attribute, argv.data(), environ);
    posix_spawnattr_destroy(&attribute);
    posix_spawn_file_actions_destroy(&aktionen);
    return fehlerNummer == 0 ? pid : -1;
}

int code(int rohStatus) {
    if (WIFEXITED(rohStatus)) return WEXITSTATUS(rohStatus);
    // The bare signal number, without the 128 a shell adds: SIGTERM gives 15, which callers see as
    // a failure because it is not 0.
    if (WIFSIGNALED(rohStatus)) return WTERMSIG(rohStatus);
    return -1;
}

} // namespace

std::string findeProgramm(const std::string& name) {
    // A name with a slash is taken as a path and not searched for.
    if (name.find('/') != std::string::npos) return ausfuehrbar(name) ? name : std::string();
    const char* pfad = std::getenv("PATH");
    std::vector<std::string> ordner = teile(pfad ? pfad : "", ':');
    // These come after PATH, so its entries win; the PATH of a normal user often lacks the sbin
    // folders.
    for (const char* weitere : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        ordner.push_back(weitere);
    for (const std::string& o : ordner)
        if (!o.empty() && ausfuehrbar(o + '/' + name)) return o + '/' + name;
    return {};
}

Hilfslauf fuehreAus(const std::string& programm, const std::vector<std::string>& argumente,
                    double sekunden) {
    const std::string pfad = findeProgramm(programm);
    const std::string name = dateiname(programm);
    if (pfad.empty()) throw Fehler("Das Programm „" + name + "“ fehlt auf diesem System.");
    const Fd aus(::memfd_create("aus", MFD_CLOEXEC));
    const Fd fehler(::memfd_create("fehler", MFD_CLOEXEC));
    int fehlerNummer = 0;
    const pid_t kind = starte(pfad, argumente, aus.get(), fehler.get(), fehlerNummer);
    if (kind < 0)
        throw Fehler("„" + name + "“ lässt sich nicht starten (" +
                     Plattform::systemfehler(fehlerNummer) + ").");
    const auto frist = std::chrono::steady_clock::now() + std::chrono::duration<double>(sekunden);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(kind, &status, WNOHANG);
        if (r == kind || (r < 0 && errno != EINTR)) break;
        // Checked only after waitpid, so a child that ended during the last pause still counts as
        // finished.
        if (std::chrono::steady_clock::now() >= frist) {
            ::kill(kind, SIGTERM);
            // Collects the child so that no zombie process remains, repeating the wait when a
            // signal interrupts it.
            while (::waitpid(kind, &status, 0) < 0 && errno == EINTR) {
            }
            throw Fehler("„" + name + "“ hat nach " + std::to_string(int64_t(sekunden)) +
                         " s nicht geantwortet.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {code(status), inhalt(aus.get()), inhalt(fehler.get())};
}

} // namespace Ersatz
