#pragma once

#include <string>
#include <vector>

namespace Ersatz {

struct Hilfslauf {
    int code = -1;
    std::string aus;
    std::string fehler;
};

// Runs a system program (fusefat, udisksctl, pkexec …) with a time limit.
// Its output goes to memory files, not pipes, so a program that leaves a
// daemon behind cannot hold the run open. Throws Fehler when the program is
// missing, cannot start or overruns the limit.
Hilfslauf fuehreAus(const std::string& programm, const std::vector<std::string>& argumente,
                    double sekunden);

// The program's path from PATH and the usual system folders; empty when absent.
std::string findeProgramm(const std::string& name);

} // namespace Ersatz
