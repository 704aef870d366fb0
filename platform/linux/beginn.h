#pragma once

#include "platform/linux/ersatzfehler.h"

#include <functional>
#include <string>
#include <vector>

// How a stand-in without Qt starts, reports and ends (start.h is the same for
// those with Qt).
namespace Ersatz {

// Runs `lauf` with the arguments after the program name and turns every
// error into a message on standard error and a non-zero exit: an error
// prints its sentence (exit 1), a Nutzungsfehler the usage line (exit 2).
int beginne(int argc, char** argv, const std::string& nutzung,
            const std::function<int(const std::vector<std::string>&)>& lauf);

// A line on standard output.
void zeile(const std::string& text);

} // namespace Ersatz
