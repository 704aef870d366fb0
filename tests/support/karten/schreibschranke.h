#pragma once

#include <QString>
#include <QtGlobal>

// Stands in the way of this process's writes to one card from a byte offset
// on, so that a test acts while the card is surely being written: such a
// write waits until the test lets it go (`frei`), or, once the test pulled
// the card (`abgezogen`), fails as a write to a device that is gone does. It
// replaces the C library's positioned writes in a test program that uses
// it; one may stand at a time. Leaving its scope lets every write go.
class Schreibschranke {
  public:
    Schreibschranke(const QString& geraet, qint64 ab);
    ~Schreibschranke();
    Schreibschranke(const Schreibschranke&) = delete;
    Schreibschranke& operator=(const Schreibschranke&) = delete;

    // Until a write waits at the barrier; false when none came within `sekunden`.
    bool wartet(double sekunden = 300);
    // Lets the waiting writes and all later ones go.
    void frei();
    // The card is gone: the waiting writes and all later ones to it fail.
    void abgezogen();
};
