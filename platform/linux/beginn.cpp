/*
 * Runs a program's body and turns its outcome into an exit code, with results and error messages
 * passing through one line writer to their separate streams.
 */
#include "platform/linux/beginn.h"

#include <cstdio>

namespace Ersatz {

namespace {

void schreibe(FILE* ziel, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), ziel);
    std::fputc('\n', ziel);
    // Flushed at once, so a reader on a pipe gets each line before the program goes on.
    std::fflush(ziel);
}

} // namespace

void zeile(const std::string& text) {
    schreibe(stdout, text);
}

int beginne(int argc, char** argv, const std::string& nutzung,
            const std::function<int(const std::vector<std::string>&)>& lauf) {
    const std::vector<std::string> argumente(argv + 1, argv + argc);
    try {
        return lauf(argumente);
    } catch (const Nutzungsfehler&) {
        schreibe(stderr, "Aufruf: " + nutzung);
        return 2;
    } catch (const std::exception& e) {
        schreibe(stderr, e.what());
        return 1;
    }
}

} // namespace Ersatz
