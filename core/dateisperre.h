#pragma once

#include "core/fd.h"

#include <QString>

// An exclusive lock on a file (flock), seen by every process of the user
// that locks the same file: the app and the command line share the data
// folder. Held until the object goes away; the file itself stays, so that a
// later lock never meets a file that another process removed meanwhile.
class Dateisperre {
  public:
    Dateisperre() = default;

    // Takes the lock when it is free; gehalten() tells. Throws TFFehler when
    // the lock file cannot be made.
    static Dateisperre versuche(const QString& pfad);

    bool gehalten() const { return datei.offen(); }

  private:
    explicit Dateisperre(Fd offen) : datei(std::move(offen)) {}
    Fd datei; // closing the only descriptor of the file releases the lock
};

// The lock file `name` in the data folder's folder for locks.
QString sperrDatei(const QString& name);
