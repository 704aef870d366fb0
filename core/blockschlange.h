#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "core/faden.h"
#include <vector>

// Hand-over between a producer and its consumers on other threads: free
// buffers (`Blocklager`), a bounded queue (`Blockschlange`), and a stop that
// ends every wait at once. A wait also ends when the Halt passed to it is
// asked, so a Faden that waits here ends with its owner.

// One buffer of a Blocklager. Copies share it; it goes back to its store when
// the last copy is gone, so one block can go to several consumers at once.
class Block {
  public:
    Block() = default;
    char* daten() const { return zeiger.get(); }
    explicit operator bool() const { return bool(zeiger); }
    // How many copies exist (for tests and checks).
    long teilhaber() const { return zeiger.use_count(); }

  private:
    friend class Blocklager;
    std::shared_ptr<char> zeiger;
};

// A fixed number of equal buffers, each starting on a page as unbuffered
// device transfers need. Their memory lives until the store and every block
// out of it are gone, and then goes back to the system.
class Blocklager {
  public:
    Blocklager(size_t anzahl, size_t groesse);
    Blocklager(const Blocklager&) = delete;
    Blocklager& operator=(const Blocklager&) = delete;

    // A free buffer, once one is back; an empty block when `halt` asked while it waited.
    Block nimm(const Halt& halt = {});
    // A free buffer without waiting; an empty block when none is free.
    Block versuche();
    size_t groesse() const;

  private:
    struct Innen;
    std::shared_ptr<Innen> innen;
    Block ausgeben(char* puffer);
};

// A first-in first-out queue of at most `plaetze` values. The producer waits
// while it is full, the consumer while it is empty.
template <typename T> class Blockschlange {
  public:
    explicit Blockschlange(size_t plaetze) : tiefe(plaetze > 0 ? plaetze : 1) {}
    Blockschlange(const Blockschlange&) = delete;
    Blockschlange& operator=(const Blockschlange&) = delete;

    // Hands `wert` in once there is room. False, dropping it, when the queue
    // was stopped or closed, or `halt` asked while it waited.
    bool rein(T wert, const Halt& halt = {}) {
        std::unique_lock lock(sperre);
        if (!halt.warte(platz, lock, [this] { return ende() || werte.size() < tiefe; }) || ende())
            return false;
        werte.push_back(std::move(wert));
        lock.unlock();
        daten.notify_one();
        return true;
    }

    // The oldest value, once there is one; nothing when the queue is closed
    // and empty, was stopped, or `halt` asked while it waited.
    std::optional<T> raus(const Halt& halt = {}) {
        std::unique_lock lock(sperre);
        halt.warte(daten, lock, [this] { return gestoppt_ || zu || !werte.empty(); });
        return nehmen(lock);
    }

    // The same, waiting at most `frist`: nothing when no value came in time.
    std::optional<T> raus(std::chrono::steady_clock::duration frist) {
        std::unique_lock lock(sperre);
        daten.wait_for(lock, frist, [this] { return gestoppt_ || zu || !werte.empty(); });
        return nehmen(lock);
    }

    // The producer is done: what waits still comes out, then nothing.
    void schliessen() {
        {
            std::lock_guard lock(sperre);
            zu = true;
        }
        platz.notify_all();
        daten.notify_all();
    }

    // Ends the queue for both sides at once: what waits is dropped, every
    // wait ends. The first `grund` given is what `pruefe` throws.
    void stoppen(std::exception_ptr grund = nullptr) {
        std::deque<T> weg;
        {
            std::lock_guard lock(sperre);
            gestoppt_ = true;
            if (!fehler) fehler = std::move(grund);
            weg.swap(werte);
        }
        platz.notify_all();
        daten.notify_all();
        // Dropped outside the lock: a value may give a buffer back to its store.
    }

    // Throws the reason the queue was stopped with, if there is one.
    void pruefe() const {
        std::lock_guard lock(sperre);
        if (fehler) std::rethrow_exception(fehler);
    }

    bool gestoppt() const {
        std::lock_guard lock(sperre);
        return gestoppt_;
    }

    // Closed and nothing left, or stopped: `raus` gives nothing any more.
    bool leer() const {
        std::lock_guard lock(sperre);
        return gestoppt_ || (zu && werte.empty());
    }

  private:
    const size_t tiefe;
    mutable std::mutex sperre;
    std::condition_variable_any platz;
    std::condition_variable_any daten;
    std::deque<T> werte;
    bool zu = false;
    bool gestoppt_ = false;
    std::exception_ptr fehler;

    bool ende() const { return gestoppt_ || zu; }

    std::optional<T> nehmen(std::unique_lock<std::mutex>& lock) {
        if (gestoppt_ || werte.empty()) return std::nullopt;
        std::optional<T> wert(std::move(werte.front()));
        werte.pop_front();
        lock.unlock();
        platz.notify_one();
        return wert;
    }
};
