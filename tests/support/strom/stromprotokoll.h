#pragma once

#include <cstdint>

// One record of a recording store's log: this header, then `laenge` bytes of
// data for a write. The numbers are in the machine's own byte order; the log
// never leaves the machine that wrote it.
struct Stromkopf {
    uint32_t art = 0;
    uint32_t frei = 0;
    uint64_t versatz = 0;
    uint64_t laenge = 0;
};

// `art` of a write, followed by its bytes.
constexpr uint32_t STROM_SCHREIBEN = 0x53434852; // "SCHR"
// `art` of an fsync: what came before it is durable.
constexpr uint32_t STROM_FLUSH = 0x464c5553; // "FLUS"
