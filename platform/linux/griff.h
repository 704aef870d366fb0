#pragma once

#include <string>
#include <utility>

namespace Ersatz {

// An open file descriptor, closed when its owner goes away unless handed on
// (core's Fd for the stand-ins without Qt).
class Griff {
  public:
    Griff() = default;
    explicit Griff(int fd) : fd_(fd) {}
    ~Griff() { schliessen(); }
    Griff(Griff&& anderer) noexcept : fd_(anderer.abgeben()) {}
    Griff& operator=(Griff&& anderer) noexcept {
        if (this != &anderer) {
            schliessen();
            fd_ = anderer.abgeben();
        }
        return *this;
    }
    Griff(const Griff&) = delete;
    Griff& operator=(const Griff&) = delete;

    int get() const { return fd_; }
    bool offen() const { return fd_ >= 0; }
    int abgeben() { return std::exchange(fd_, -1); }
    void schliessen();

  private:
    int fd_ = -1;
};

// open(2), close-on-exec; the result may be closed (check offen(), then errno).
Griff oeffne(const std::string& pfad, int flags, unsigned modus = 0);

} // namespace Ersatz
