#pragma once

#include <exception>
#include <string>

// The errors of the stand-ins. Those that must start in milliseconds are
// built without Qt and so without TFFehler; their sentences are UTF-8.
namespace Ersatz {

// A finished German sentence for the caller, who prints it unchanged.
class Fehler : public std::exception {
  public:
    explicit Fehler(std::string satz) : text(std::move(satz)) {}
    const char* what() const noexcept override { return text.c_str(); }

    std::string text;
};

// Thrown for arguments the tool does not know; ends with the usage line.
struct Nutzungsfehler {};

} // namespace Ersatz
