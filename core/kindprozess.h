#pragma once

#include "core/fd.h"

#include <QString>
#include <QStringList>
#include <sys/types.h>

// One child process started with posix_spawn. Owns the parent's ends of its
// pipes and reaps the child: a child that is still running when the object
// goes away is reaped by a detached waiter, so no zombie stays behind. A child
// that leads a process group of its own is killed with its group then, so no
// helper it started outlives it.
class Kindprozess {
  public:
    // Where a standard stream of the child goes.
    struct Anschluss {
        enum Art { Null, Erben, Rohr, Fd, WieAusgabe } art = Null;
        int fd = -1; // for Fd: the parent's descriptor the child gets (it stays the caller's)
    };

    struct Optionen {
        Anschluss ausgabe;
        Anschluss fehler;
        QString arbeitsordner; // empty: inherited
        int eingabe = -1;      // the child's standard input (stays the caller's); -1: /dev/null
        // The child leads a process group of its own, so that ending it ends
        // everything it started. Not for a child that must read the terminal.
        bool eigeneGruppe = false;
    };

    // Throws std::system_error when the program cannot be started.
    Kindprozess(const QString& programm, const QStringList& argumente, const Optionen& optionen);
    ~Kindprozess();
    Kindprozess(const Kindprozess&) = delete;
    Kindprozess& operator=(const Kindprozess&) = delete;

    int ausgabe() const { return ausLesen.get(); } // read end of the output pipe, or -1
    int fehler() const { return fehlerLesen.get(); }
    // Closes the parent's read end of a pipe (the caller has taken over reading).
    void schliesseAusgabe();
    void schliesseFehler();

    bool laeuft();  // without waiting
    int warte();    // waits for the end; the exit status
    void beenden(); // asks the child (and its group) to terminate (SIGTERM)
    // Asks the child to terminate and kills it (with its group) when it has
    // not ended `nachfrist` seconds later; the exit status. Returns after at
    // most twice `nachfrist` even if the kernel holds the child longer.
    int stoppe(double nachfrist);
    int status() const { return endstatus; }

  private:
    pid_t pid = -1;
    bool geerntet = false;
    bool gruppe = false;
    int endstatus = 0;
    Fd ausLesen;
    Fd fehlerLesen;

    void ernte(int rohStatus);
    void signal(int nummer);
    bool endetBinnen(double sekunden); // without reaping, so the group id stays ours
    void ernteSpaeter();
};
