/*
 * Starts a child through posix_spawn and follows it until it is reaped. The constructor wires the
 * three standard streams, spawns, and keeps the read ends of the pipes it made. Polling, waiting
 * and signalling all depend on `pid` and `geerntet`: once `geerntet` is set, the object itself no
 * longer waits for or signals that id. `stoppe` chains SIGTERM, a watch that leaves the child
 * unreaped, SIGKILL, and then either a normal wait or a detached one.
 */
#include "core/kindprozess.h"

#include "platform/plattform.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Ends that belong to the parent and to the child of one new pipe.
struct Rohr {
    Fd lesen;
    Fd schreiben;
};

Rohr neuesRohr() {
    int fds[2];
    if (!Plattform::pipe(fds)) throw std::system_error(errno, std::generic_category());
    return {Fd(fds[0]), Fd(fds[1])};
}

} // namespace

Kindprozess::Kindprozess(const QString& programm, const QStringList& argumente,
                         const Optionen& optionen) {
    // `argv` points into these byte arrays, so they must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<QByteArray> texte;
    texte.reserve(static_cast<size_t>(argumente.size()) + 1);
    texte.push_back(QFile::encodeName(programm));
    for (const QString& a : argumente)
        texte.push_back(a.toUtf8());
    std::vector<char*> argv;
    argv.reserve(texte.size() + 1);
    for (QByteArray& t : texte)
        argv.push_back(t.data());
    argv.push_back(nullptr);

    Rohr aus, fehl;
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    if (optionen.eingabe >= 0)
        posix_spawn_file_actions_adddup2(&aktionen, optionen.eingabe, 0);
    else
        posix_spawn_file_actions_addopen(&aktionen, 0, "/dev/null", O_RDONLY, 0);

    auto anschliessen = [&](const Anschluss& a, int ziel, Rohr& rohr) {
        switch (a.art) {
        case Anschluss::Null:
            posix_spawn_file_actions_addopen(&aktionen, ziel, "/dev/null", O_WRONLY, 0);
            break;
        case Anschluss::Erben:
            break;
        case Anschluss::Rohr:
            rohr = neuesRohr();
            posix_spawn_file_actions_adddup2(&aktionen, rohr.schreiben.get(), ziel);
            break;
        case Anschluss::Fd:
            posix_spawn_file_actions_adddup2(&aktionen, a.fd, ziel);
            break;
        case Anschluss::WieAusgabe:
            // Descriptor 1 is resolved in the child, where file actions run in the order they were
            // added. That is why `ausgabe` is connected before `fehler`.
            posix_spawn_file_actions_adddup2(&aktionen, 1, ziel);
            break;
        }
    };

    QByteArray ordner;
    int fehlerNummer = 0;
    try {
        anschliessen(optionen.ausgabe, 1, aus);
        anschliessen(optionen.fehler, 2, fehl);
        if (!optionen.arbeitsordner.isEmpty()) {
            ordner = QFile::encodeName(optionen.arbeitsordner);
            posix_spawn_file_actions_addchdir_np(&aktionen, ordner.constData());
        }
        // A job thread blocks the cancel signals; the child must not inherit that.
        posix_spawnattr_t attribute;
        posix_spawnattr_init(&attribute);
        sigset_t leer;
        sigemptyset(&leer);
        posix_spawnattr_setsigmask(&attribute, &leer);
        short flaggen = POSIX_SPAWN_SETSIGMASK;
        if (optionen.eigeneGruppe) {
            // Group 0 makes a new group whose id equals the child's pid, which lets `signal`
            // address it as -pid.
            posix_spawnattr_setpgroup(&attribute, 0);
            flaggen |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attribute, flaggen);
        // The error number is the return value, not errno, and argv[0] is taken as a path without
        // a PATH search.
        fehlerNummer = posix_spawn(&pid, argv[0], &aktionen, &attribute, argv.data(), environ);
        posix_spawnattr_destroy(&attribute);
    } catch (...) {
        // The pipes' owners close both ends on the way out.
        posix_spawn_file_actions_destroy(&aktionen);
        throw;
    }
    posix_spawn_file_actions_destroy(&aktionen);
    // Only the child may hold the writing ends, or readers would never see the end.
    aus.schreiben.schliessen();
    fehl.schreiben.schliessen();
    if (fehlerNummer != 0) {
        pid = -1;
        throw std::system_error(fehlerNummer, std::generic_category());
    }
    gruppe = optionen.eigeneGruppe;
    ausLesen = std::move(aus.lesen);
    fehlerLesen = std::move(fehl.lesen);
}

Kindprozess::~Kindprozess() {
    schliesseAusgabe();
    schliesseFehler();
    // `laeuft` reaps a child that has already ended, so only one still running gets the kill and
    // the detached waiter.
    if (pid > 0 && !geerntet && laeuft()) {
        // Nobody waits for this child any more: a group of its own goes with it.
        if (gruppe) signal(SIGKILL);
        ernteSpaeter();
    }
}

void Kindprozess::ernteSpaeter() {
    // Hands the child over to the thread: from here `laeuft`, `warte` and `signal` leave the pid
    // alone. The thread copies the pid because it may outlive the object.
    geerntet = true;
    std::thread([p = pid] {
        int s;
        while (::waitpid(p, &s, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void Kindprozess::schliesseAusgabe() {
    ausLesen.schliessen();
}
void Kindprozess::schliesseFehler() {
    fehlerLesen.schliessen();
}

// A child ended by a signal reports the bare signal number, so SIGTERM gives 15 and SIGKILL gives
// 9.
void Kindprozess::ernte(int rohStatus) {
    geerntet = true;
    if (WIFEXITED(rohStatus))
        endstatus = WEXITSTATUS(rohStatus);
    else if (WIFSIGNALED(rohStatus))
        endstatus = WTERMSIG(rohStatus);
}

bool Kindprozess::laeuft() {
    if (geerntet || pid <= 0) return false;
    int s = 0;
    const pid_t r = ::waitpid(pid, &s, WNOHANG);
    if (r == pid) {
        ernte(s);
        return false;
    }
    // 0 means the child exists but has not ended; a failed waitpid counts as not running.
    return r == 0;
}

int Kindprozess::warte() {
    while (!geerntet && pid > 0) {
        int s = 0;
        const pid_t r = ::waitpid(pid, &s, 0);
        if (r == pid)
            ernte(s);
        else if (r < 0 && errno != EINTR)
            break;
    }
    return endstatus;
}

void Kindprozess::signal(int nummer) {
    // Only before the child is reaped: until then its id cannot pass to another process.
    if (pid > 0 && !geerntet) ::kill(gruppe ? -pid : pid, nummer);
}

void Kindprozess::beenden() {
    signal(SIGTERM);
}

bool Kindprozess::endetBinnen(double sekunden) {
    using Uhr = std::chrono::steady_clock;
    const auto ende = Uhr::now() + std::chrono::duration_cast<Uhr::duration>(
                                       std::chrono::duration<double>(sekunden));
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves an ended child as a zombie, which keeps its id reserved for the SIGKILL
        // that follows in `stoppe`. With WNOHANG the call also returns 0 when nothing has ended,
        // so the zeroed `info` and its si_pid tell the two cases apart.
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        if (Uhr::now() >= ende) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int Kindprozess::stoppe(double nachfrist) {
    if (pid <= 0 || geerntet) return endstatus;
    beenden();
    const bool geendet = endetBinnen(nachfrist);
    // What is still around then ignored the request: the child, or helpers it left.
    signal(SIGKILL);
    // With `nachfrist` 2, up to 2 s pass after SIGTERM and up to 2 s more after SIGKILL.
    if (geendet || endetBinnen(nachfrist)) return warte();
    // Held in the kernel (a hung USB transfer): it dies once it returns.
    ernteSpaeter();
    // The detached thread discards the real status, so the expected one is recorded here.
    endstatus = SIGKILL;
    return endstatus;
}
