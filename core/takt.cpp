#include "core/takt.h"

#include <algorithm>
#include <chrono>
#include <thread>

bool Kern::ruhe(double sekunden, const std::function<bool()>& aufhoeren) {
    using Uhr = std::chrono::steady_clock;
    const auto ende = Uhr::now() + std::chrono::duration_cast<Uhr::duration>(
                                       std::chrono::duration<double>(sekunden));
    for (;;) {
        if (aufhoeren()) return false;
        const auto jetzt = Uhr::now();
        if (jetzt >= ende) return true;
        std::this_thread::sleep_for(
            std::min<Uhr::duration>(ende - jetzt, std::chrono::milliseconds(100)));
    }
}
