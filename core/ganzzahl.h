#pragma once

#include <QtGlobal>
#include <cmath>
#include <optional>

// A number from a device list or a property list as a byte count: its whole
// part, or nothing when it is not finite or does not fit 64 bits (2^63 itself
// is the first value that no longer does).
inline std::optional<qint64> alsGanzzahl(double zahl) {
    if (!std::isfinite(zahl) || zahl < -9223372036854775808.0 || zahl >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(zahl);
}
