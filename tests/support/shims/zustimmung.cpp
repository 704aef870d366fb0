// Scripted stand-in for authopen in consent tests: no password dialog can run
// here, so TORVI_AUTHOPEN_ART says what the "user" did:
//   geben        - consent: open the path, send the descriptor and one data byte, exit 0
//   abbrechen    - dialog cancelled: send nothing, exit 1
//   geben-fehler - send the descriptor, but exit 1
//   ohne         - send one data byte without a descriptor, exit 0
// TORVI_AUTHOPEN_NOTIZ names a file that gets the command line, one argument a line.
#include "tests/support/deskriptorpost.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>

int main(int argc, char** argv) {
    const char* artText = std::getenv("TORVI_AUTHOPEN_ART");
    const std::string art = artText ? artText : "geben";
    if (const char* notiz = std::getenv("TORVI_AUTHOPEN_NOTIZ")) {
        if (FILE* f = std::fopen(notiz, "w")) {
            for (int i = 1; i < argc; ++i)
                std::fprintf(f, "%s\n", argv[i]);
            std::fclose(f);
        }
    }
    if (argc != 5 || std::strcmp(argv[1], "-stdoutpipe") != 0 || std::strcmp(argv[2], "-o") != 0)
        return 2;
    if (art == "abbrechen") return 1;
    if (art == "ohne") return Deskriptorpost::sende(1, -1) ? 0 : 1;

    const int fd = ::open(argv[4], std::atoi(argv[3]));
    if (fd < 0) {
        std::fprintf(stderr, "authopen: %s: %s\n", argv[4], std::strerror(errno));
        return 1;
    }
    if (!Deskriptorpost::sende(1, fd)) return 1;
    return art == "geben-fehler" ? 1 : 0;
}
