#pragma once

#include <QtGlobal>
#include <utility>

// An open file descriptor, closed when its owner goes away unless handed on.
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
    void schliessen();

  private:
    int fd_ = -1;
};

// Writes all `anzahl` bytes, at `versatz` when it is not negative (pwrite, no
// shared file position) or else at the current position. Repeats writes
// interrupted by a signal and continues after short ones. Returns 0 or errno;
// a write that takes nothing is ENOSPC, since only a full medium does that.
int schreibeAlles(int fd, const char* daten, qint64 anzahl, qint64 versatz = -1);
