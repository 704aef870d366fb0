#pragma once

#include <QString>
#include <optional>

// Result of a successful job.
struct Ergebnis {
    QString titel;
    QString text;

    bool operator==(const Ergebnis&) const = default;
};

// How one card of a job with several cards ended: proven and finished, or
// the sentence why not. A job with one card has none of these.
struct Kartenausgang {
    QString disk;                   // disk4 …
    std::optional<Ergebnis> fertig; // set when the card is proven
    QString fehler;                 // why not, when it is not

    bool operator==(const Kartenausgang&) const = default;
};
