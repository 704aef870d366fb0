#pragma once

#include <QString>

namespace Ersatz {

// An open file descriptor that is closed when the object goes away.
class Griff {
  public:
    Griff() = default;
    explicit Griff(int nummer) : fd(nummer) {}
    ~Griff();
    Griff(Griff&& anderer) noexcept : fd(anderer.loslassen()) {}
    Griff& operator=(Griff&& anderer) noexcept;
    Griff(const Griff&) = delete;
    Griff& operator=(const Griff&) = delete;

    int nummer() const { return fd; }
    bool offen() const { return fd >= 0; }
    int loslassen();

  private:
    int fd = -1;
};

// open(2) of a path given as text; the result may be closed (check offen()).
Griff oeffne(const QString& pfad, int flags, unsigned modus = 0);

} // namespace Ersatz
