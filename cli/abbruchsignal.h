#pragma once

#include <atomic>
#include <csignal>
#include <thread>

class Stand;

// While it lives, SIGINT and SIGTERM cancel the job of `stand` as the app's
// cancel button does, instead of ending the process with the card half done.
// The signals are blocked in this thread and every thread started later; one
// watcher thread takes them with sigwait, so no handler runs code that is not
// async-signal-safe. Make it before any other thread starts.
class Abbruchsignal {
  public:
    explicit Abbruchsignal(Stand& stand);
    ~Abbruchsignal();
    Abbruchsignal(const Abbruchsignal&) = delete;
    Abbruchsignal& operator=(const Abbruchsignal&) = delete;

  private:
    sigset_t vorher{};
    std::atomic<bool> ende{false};
    std::thread waechter;
};
