#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

// A thread's stop request, and a thread that is asked to stop and joined when
// its owner goes. The Mac's C++ library lacks std::stop_token and
// std::jthread, so the program has its own, the same on both systems.

// The thread's side of a stop request. A default one is never asked.
class Halt {
  public:
    Halt() = default;
    bool angefordert() const;

    // Waits on `cv` until `bedingung` holds or the stop is asked; whether
    // `bedingung` holds at the end. `lock` holds cv's mutex before and after.
    template <typename Bedingung>
    bool warte(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
               Bedingung bedingung) const {
        return warteBis(cv, lock, std::chrono::steady_clock::time_point::max(), bedingung);
    }

    // The same, waiting at most `dauer`.
    template <typename Rep, typename Period, typename Bedingung>
    bool warteHoechstens(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                         std::chrono::duration<Rep, Period> dauer, Bedingung bedingung) const {
        return warteBis(cv, lock,
                        std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(dauer),
                        bedingung);
    }

  private:
    friend class HaltQuelle;
    struct Zustand;
    // A waiter that a stop request wakes: the mutex and the condition it waits on.
    struct Weckruf {
        std::mutex* sperre;
        std::condition_variable_any* cv;
    };
    std::shared_ptr<Zustand> zustand;

    explicit Halt(std::shared_ptr<Zustand> z) : zustand(std::move(z)) {}
    void anmelden(Weckruf& ruf) const;
    // Called with `lock` held; may let go of it for a moment while a stop
    // request is waking this very waiter.
    void abmelden(Weckruf& ruf, std::unique_lock<std::mutex>& lock) const;

    template <typename Bedingung>
    bool warteBis(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                  std::chrono::steady_clock::time_point bis, Bedingung bedingung) const {
        const bool ohneFrist = bis == std::chrono::steady_clock::time_point::max();
        if (!zustand) {
            if (ohneFrist) {
                cv.wait(lock, bedingung);
                return true;
            }
            return cv.wait_until(lock, bis, bedingung);
        }
        Weckruf ruf{lock.mutex(), &cv};
        anmelden(ruf);
        while (!bedingung() && !angefordert()) {
            if (ohneFrist)
                cv.wait(lock);
            else if (cv.wait_until(lock, bis) == std::cv_status::timeout)
                break;
        }
        abmelden(ruf, lock);
        return bedingung();
    }
};

// The owner's side: asks once, every Halt taken from it sees it.
class HaltQuelle {
  public:
    HaltQuelle();
    Halt halt() const { return Halt(zustand); }
    // Wakes every waiter of this request; asking again does nothing.
    void anfordern();
    bool angefordert() const;

  private:
    std::shared_ptr<Halt::Zustand> zustand;
};

// A thread that is asked to stop and then joined when it goes out of scope.
// The function may take the thread's Halt as its one argument.
class Faden {
  public:
    Faden() = default;
    // Not for a Faden itself, which the move constructor takes.
    template <typename F>
    // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): the requires clause excludes Faden
    requires(!std::is_same_v<std::decay_t<F>, Faden>) explicit Faden(F&& arbeit)
        : quelle(), faden([arbeit = std::forward<F>(arbeit), h = quelle.halt()]() mutable {
              if constexpr (std::is_invocable_v<std::decay_t<F>&, Halt>)
                  arbeit(h);
              else
                  arbeit();
          }) {}
    ~Faden() { beenden(); }
    Faden(Faden&& anderer) noexcept = default;
    Faden& operator=(Faden&& anderer) noexcept {
        if (this != &anderer) {
            beenden();
            quelle = std::move(anderer.quelle);
            faden = std::move(anderer.faden);
        }
        return *this;
    }
    Faden(const Faden&) = delete;
    Faden& operator=(const Faden&) = delete;

    void anhalten() { quelle.anfordern(); }
    bool laeuft() const { return faden.joinable(); }
    // Waits for the thread to end, without asking it to.
    void warten() {
        if (faden.joinable()) faden.join();
    }
    // Asks the thread to stop and waits for it.
    void beenden() {
        if (faden.joinable()) {
            quelle.anfordern();
            faden.join();
        }
    }

  private:
    HaltQuelle quelle; // first: the thread gets its Halt
    std::thread faden;
};
