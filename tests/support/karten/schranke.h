#pragma once

#include <QString>
#include <QtGlobal>
#include <condition_variable>
#include <mutex>

#include <sys/types.h>

// What a barrier on one card's positioned calls shares between the test and
// the replaced calls that consult it: the card, the offset from which calls
// stop, and the calls now waiting. The read and the write barrier each keep
// one of these for the whole process and add what only they decide.
struct Schranke {
    std::mutex sperre;
    std::condition_variable wechsel;
    bool aktiv = false;
    dev_t geraet = 0;
    qint64 ab = 0;
    bool offen = false;
    int wartende = 0;

    // Stands, closed, before the calls to `pfad` that reach `ab`; the caller
    // holds `sperre`. A path that is gone leaves it inactive.
    void stellen(const QString& pfad, qint64 ab);
    // Whether `fd` is the card the barrier stands before.
    bool trifft(int fd) const;
    // Whether a call of `anzahl` bytes at `versatz` reaches the barrier.
    bool reicht(qint64 versatz, size_t anzahl) const { return versatz + qint64(anzahl) > ab; }
    // Holds the calling thread, which holds `sperre` through `lock`, until
    // `los` is true.
    template <typename Los> void halten(std::unique_lock<std::mutex>& lock, Los los) {
        ++wartende;
        wechsel.notify_all();
        wechsel.wait(lock, los);
        --wartende;
        wechsel.notify_all();
    }

    // Until a call waits at the barrier; false when none came within `sekunden`.
    bool wartet(double sekunden);
    // Lets the waiting calls and all later ones go.
    void frei();
    // Lets every call go and returns once none waits any more.
    void abbauen();
};
