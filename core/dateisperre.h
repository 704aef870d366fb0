#pragma once

#include <QString>

// An exclusive lock on a file (flock), seen by every process of the user
// that locks the same file: the app and the command line share the data
// folder. Held until the object goes away; the file itself stays, so that a
// later lock never meets a file that another process removed meanwhile.
class Dateisperre {
  public:
    Dateisperre() = default;
    ~Dateisperre();
    Dateisperre(Dateisperre&& andere) noexcept;
    Dateisperre& operator=(Dateisperre&& andere) noexcept;
    Dateisperre(const Dateisperre&) = delete;
    Dateisperre& operator=(const Dateisperre&) = delete;

    // Takes the lock when it is free; gehalten() tells. Throws TFFehler when
    // the lock file cannot be made.
    static Dateisperre versuche(const QString& pfad);

    bool gehalten() const { return fd >= 0; }

  private:
    explicit Dateisperre(int fd) : fd(fd) {}
    int fd = -1;
};

// The lock file `name` in the data folder's folder for locks.
QString sperrDatei(const QString& name);
