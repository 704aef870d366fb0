#include "sdcard/pause.h"

#include <algorithm>
#include <chrono>
#include <thread>

void Karte::pause(const Stand& stand, double sekunden) {
    using Uhr = std::chrono::steady_clock;
    const auto ende = Uhr::now() + std::chrono::duration_cast<Uhr::duration>(
                                       std::chrono::duration<double>(sekunden));
    for (;;) {
        stand.pruefeAbbruch();
        const auto jetzt = Uhr::now();
        if (jetzt >= ende) return;
        std::this_thread::sleep_for(
            std::min<Uhr::duration>(ende - jetzt, std::chrono::milliseconds(100)));
    }
}
