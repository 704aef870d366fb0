#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// One worker thread that runs handed-in work in order, so that hashing and
// card transfers of one block overlap with decoding or reading the next.
class Nebenlauf {
  public:
    Nebenlauf();
    // Waits for the work still queued; its errors are dropped.
    ~Nebenlauf();
    Nebenlauf(const Nebenlauf&) = delete;
    Nebenlauf& operator=(const Nebenlauf&) = delete;

    // Starts the work once the previous one is done.
    void los(std::function<void()> arbeit);
    // Waits until all work is done; passes on the first error since the last wait.
    void warte();

  private:
    std::mutex sperre;
    std::condition_variable signal;
    std::function<void()> naechste;
    bool beschaeftigt = false;
    bool schluss = false;
    std::exception_ptr fehler;
    std::thread faden;

    void schleife();
};
