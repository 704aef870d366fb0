#include "core/faden.h"

#include <algorithm>
#include <atomic>
#include <deque>

struct Halt::Zustand {
    std::mutex sperre;
    std::condition_variable_any fertig; // a wake-up under way has ended
    std::atomic_bool angefordert = false;
    std::deque<Weckruf*> rufe;
    Weckruf* laeuft = nullptr; // the waiter being woken, outside `sperre`
};

bool Halt::angefordert() const {
    return zustand && zustand->angefordert;
}

void Halt::anmelden(Weckruf& ruf) const {
    const std::lock_guard lock(zustand->sperre);
    // Once asked, the waiter sees it in its own check.
    if (!zustand->angefordert) zustand->rufe.push_back(&ruf);
}

void Halt::abmelden(Weckruf& ruf, std::unique_lock<std::mutex>& lock) const {
    std::unique_lock eigen(zustand->sperre);
    if (zustand->laeuft == &ruf) {
        // The request waits for the waiter's mutex to wake it: let go of it
        // until it is done, so that neither waits for the other.
        lock.unlock();
        zustand->fertig.wait(eigen, [&] { return zustand->laeuft != &ruf; });
        eigen.unlock();
        lock.lock();
        return;
    }
    auto& rufe = zustand->rufe;
    rufe.erase(std::remove(rufe.begin(), rufe.end(), &ruf), rufe.end());
}

HaltQuelle::HaltQuelle() : zustand(std::make_shared<Halt::Zustand>()) {}

bool HaltQuelle::angefordert() const {
    return zustand && zustand->angefordert;
}

void HaltQuelle::anfordern() {
    if (!zustand) return;
    std::unique_lock lock(zustand->sperre);
    if (zustand->angefordert.exchange(true)) return;
    while (!zustand->rufe.empty()) {
        Halt::Weckruf* ruf = zustand->rufe.front();
        zustand->rufe.pop_front();
        zustand->laeuft = ruf;
        lock.unlock();
        {
            // Under the waiter's mutex: between its check and its wait no
            // wake-up can slip through.
            const std::lock_guard waiter(*ruf->sperre);
            ruf->cv->notify_all();
        }
        lock.lock();
        zustand->laeuft = nullptr;
        zustand->fertig.notify_all();
    }
}
