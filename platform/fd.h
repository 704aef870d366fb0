#pragma once

#include <utility>

// An open file descriptor, closed when its owner goes away unless handed on.
// Without Qt, so that the stand-ins that start in milliseconds share it.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { schliessen(); }
    Fd(Fd&& anderer) noexcept : fd_(anderer.abgeben()) {}
    Fd& operator=(Fd&& anderer) noexcept {
        if (this != &anderer) {
            schliessen();
            fd_ = anderer.abgeben();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool offen() const { return fd_ >= 0; }
    int abgeben() { return std::exchange(fd_, -1); }
    // A second descriptor of the same open file, closed on exec; not open
    // when the system gives none.
    Fd kopie() const;
    void schliessen();

  private:
    int fd_ = -1;
};
