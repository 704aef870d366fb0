#pragma once

#include <QString>

// Result of a successful job.
struct Ergebnis {
    QString titel;
    QString text;

    bool operator==(const Ergebnis&) const = default;
};
