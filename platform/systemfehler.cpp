#include "platform/systemfehler.h"

#include <cstring>

namespace {

// glibc's strerror_r returns its text, the POSIX one fills the buffer and
// returns 0; the overload picks whichever this system has.
[[maybe_unused]] const char* textVon(const char* ergebnis, const char*) {
    return ergebnis;
}
[[maybe_unused]] const char* textVon(int ergebnis, const char* puffer) {
    return ergebnis == 0 ? puffer : nullptr;
}

} // namespace

std::string Plattform::systemfehler(int nummer) {
    char puffer[256] = {};
    const char* text = textVon(strerror_r(nummer, puffer, sizeof puffer), puffer);
    if (text == nullptr || *text == '\0') return "Fehler " + std::to_string(nummer);
    return text;
}
