#pragma once

#include <QString>
#include <QtGlobal>

// Stands in the way of this process's reads of one card from a byte offset
// on, so that a test acts while the read-back is surely under way: such a
// read either waits until the test lets it go (`Art::Halten`) or delivers
// nothing, as if the card ended there (`Art::Enden`). It replaces the C
// library's positioned reads in a test program that uses it; one may stand
// at a time. Leaving its scope lets every read go.
class Leseschranke {
  public:
    enum class Art { Halten, Enden };

    Leseschranke(const QString& geraet, qint64 ab, Art art = Art::Halten);
    ~Leseschranke();
    Leseschranke(const Leseschranke&) = delete;
    Leseschranke& operator=(const Leseschranke&) = delete;

    // Until a read waits at the barrier; false when none came within `sekunden`.
    bool wartet(double sekunden = 300);
    // Lets the waiting reads and all later ones go.
    void frei();
};
