#pragma once

#include <string>

namespace Plattform {

// The system's description of an errno value in UTF-8, "Fehler N" when it has
// none; safe on any thread, unlike strerror. Without Qt, for the stand-ins
// that start in a few milliseconds.
std::string systemfehler(int nummer);

} // namespace Plattform
