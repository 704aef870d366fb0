#include "tests/support/programmlauf.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryFile>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Under ThreadSanitizer a child is started with posix_spawn, not QProcess.
// QProcess starts its children with a clone that shares this process's
// memory until the exec; ThreadSanitizer takes that for a fork and marks the
// calling thread as a forked child's, which leaves it unchecked and ends the
// test at the next thread it starts.

namespace {

// Both ends are closed on exec; the child gets its own copy through dup2.
struct Rohr {
    int lesen = -1;
    int schreiben = -1;
    Rohr() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            lesen = fds[0];
            schreiben = fds[1];
        }
    }
    ~Rohr() {
        schliesseLesen();
        schliesseSchreiben();
    }
    Rohr(const Rohr&) = delete;
    Rohr& operator=(const Rohr&) = delete;
    void schliesseLesen() {
        if (lesen >= 0) ::close(lesen);
        lesen = -1;
    }
    void schliesseSchreiben() {
        if (schreiben >= 0) ::close(schreiben);
        schreiben = -1;
    }
};

// Reads what is there; false once the writer is gone.
bool liesVerfuegbar(int fd, QByteArray& ziel) {
    char puffer[65536];
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n > 0) ziel.append(puffer, n);
    return n > 0 || (n < 0 && errno == EINTR);
}

} // namespace

Programmlauf starte(const QString& programm, const QStringList& argumente, const Umgebung& zusatz,
                    const QByteArray& eingabe, int sekunden) {
    Programmlauf lauf;
    lauf.befehl = (QStringList{programm} + argumente).join(QLatin1Char(' '));

    // The input comes from a file, so that a child that does not read it all
    // cannot stop this process with a broken pipe.
    QTemporaryFile eingabeDatei;
    if (!eingabeDatei.open() || eingabeDatei.write(eingabe) != eingabe.size() ||
        !eingabeDatei.flush())
        return lauf;
    const QByteArray eingabePfad = QFile::encodeName(eingabeDatei.fileName());

    const QString pfad = programm.contains(QLatin1Char('/')) ? programm : werkzeugPfad(programm);
    std::vector<QByteArray> texte{QFile::encodeName(pfad.isEmpty() ? programm : pfad)};
    for (const QString& a : argumente)
        texte.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& t : texte)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> variablen;
    for (const QString& v : umgebungMit(zusatz).toStringList())
        variablen.push_back(v.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& v : variablen)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    Rohr aus, fehl;
    if (aus.lesen < 0 || fehl.lesen < 0) return lauf;
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_addopen(&aktionen, 0, eingabePfad.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&aktionen, aus.schreiben, 1);
    posix_spawn_file_actions_adddup2(&aktionen, fehl.schreiben, 2);
    // The child starts with the signals as a fresh program has them.
    posix_spawnattr_t attribute;
    posix_spawnattr_init(&attribute);
    sigset_t leer, pipe;
    sigemptyset(&leer);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attribute, &leer);
    posix_spawnattr_setsigdefault(&attribute, &pipe);
    posix_spawnattr_setflags(&attribute, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int fehler = posix_spawnp(&pid, argv[0], &aktionen, &attribute, argv.data(), envp.data());
    posix_spawnattr_destroy(&attribute);
    posix_spawn_file_actions_destroy(&aktionen);
    aus.schliesseSchreiben();
    fehl.schliesseSchreiben();
    if (fehler != 0) return lauf;

    // As with QProcess, the run ends when the child ends: what a helper it
    // left behind writes later is not waited for.
    const QDeadlineTimer frist(qint64(sekunden) * 1000);
    bool ausOffen = true, fehlOffen = true;
    int status = 0;
    bool beendet = false;
    auto lies = [&](int warten) {
        pollfd fds[2] = {{ausOffen ? aus.lesen : -1, POLLIN, 0},
                         {fehlOffen ? fehl.lesen : -1, POLLIN, 0}};
        if (::poll(fds, 2, warten) <= 0) return false;
        if (ausOffen && fds[0].revents) ausOffen = liesVerfuegbar(aus.lesen, lauf.aus);
        if (fehlOffen && fds[1].revents) fehlOffen = liesVerfuegbar(fehl.lesen, lauf.fehler);
        return true;
    };
    while (!beendet && !frist.hasExpired()) {
        lies(ausOffen || fehlOffen ? int(qMin<qint64>(frist.remainingTime(), 50)) : 10);
        beendet = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!beendet) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        lauf.aus.clear();
        lauf.fehler.clear();
        return lauf;
    }
    while ((ausOffen || fehlOffen) && lies(0)) {
    }
    lauf.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return lauf;
}
