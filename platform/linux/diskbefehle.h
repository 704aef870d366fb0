#pragma once

#include <string>

// The diskutil operations; each prints its answer and returns the exit code,
// or throws Fehler.
namespace Ersatz {

int liste();
int auskunft(const std::string& angabe);
int mountDisk(const std::string& angabe);
int unmountDisk(const std::string& angabe, bool erzwingen);
int eject(const std::string& angabe);

} // namespace Ersatz
