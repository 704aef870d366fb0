#include "cli/abbruchsignal.h"

#include "core/stand.h"

#include <pthread.h>

namespace {

sigset_t abbruchSignale() {
    sigset_t menge;
    sigemptyset(&menge);
    sigaddset(&menge, SIGINT);
    sigaddset(&menge, SIGTERM);
    return menge;
}

} // namespace

Abbruchsignal::Abbruchsignal(Stand& stand) {
    const sigset_t menge = abbruchSignale();
    pthread_sigmask(SIG_BLOCK, &menge, &vorher);
    waechter = std::thread([this, &stand, menge] {
        for (;;) {
            int signal = 0;
            if (sigwait(&menge, &signal) != 0) continue;
            if (ende.load()) return;
            stand.setzeAbbruch(true);
        }
    });
}

Abbruchsignal::~Abbruchsignal() {
    ende.store(true);
    // Wakes the watcher; the signal goes to it alone, since every thread blocks it.
    // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): taken by sigwait, not fatal
    pthread_kill(waechter.native_handle(), SIGTERM);
    waechter.join();
    pthread_sigmask(SIG_SETMASK, &vorher, nullptr);
}
