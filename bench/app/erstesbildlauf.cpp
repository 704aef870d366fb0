// Driver of the first-frame benchmark, run by erstesbild.sh:
//   bank_erstesbild HOOK RUNDEN PROGRAMM_A PROGRAMM_B
// Starts both programs in turn, RUNDEN times each, with HOOK preloaded, and
// prints the time from the start to the first frame of each (median and
// best, in ms) and the ratio of the medians, A over B.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

long long jetzt() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Milliseconds from the start to the first frame; negative when none came.
double einmal(const std::string& hook, const std::string& programm) {
    int rohr[2];
    if (::pipe(rohr) != 0) return -1;
    std::vector<std::string> umgebung;
    for (char** e = environ; *e; ++e)
        umgebung.emplace_back(*e);
    umgebung.push_back("LD_PRELOAD=" + hook);
    umgebung.push_back("TORVI_ERSTES_BILD_FD=" + std::to_string(rohr[1]));
    std::vector<char*> envp;
    for (std::string& e : umgebung)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(programm.c_str()), nullptr};

    pid_t pid = -1;
    const long long start = jetzt();
    const int fehler = posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data());
    ::close(rohr[1]);
    double ms = -1;
    if (fehler == 0) {
        pollfd warten{rohr[0], POLLIN, 0};
        char zeile[64] = {};
        if (::poll(&warten, 1, 60000) == 1 && ::read(rohr[0], zeile, sizeof zeile - 1) > 0)
            ms = double(std::atoll(zeile) - start) / 1e6;
        ::kill(pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(rohr[0]);
    return ms;
}

double median(std::vector<double> werte) {
    std::sort(werte.begin(), werte.end());
    const size_t n = werte.size();
    return n % 2 ? werte[n / 2] : (werte[n / 2 - 1] + werte[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "Aufruf: %s HOOK RUNDEN PROGRAMM_A PROGRAMM_B\n", argv[0]);
        return 2;
    }
    const std::string hook = argv[1];
    const int runden = std::max(1, std::atoi(argv[2]));
    const std::string programme[2] = {argv[3], argv[4]};
    std::vector<double> zeiten[2];
    // In turn, so that a change in the machine's load meets both alike.
    for (int r = 0; r < runden; ++r) {
        for (int i = 0; i < 2; ++i) {
            const double ms = einmal(hook, programme[i]);
            if (ms < 0) {
                std::fprintf(stderr, "%s zeigte kein Fenster.\n", programme[i].c_str());
                return 1;
            }
            zeiten[i].push_back(ms);
        }
    }
    for (int i = 0; i < 2; ++i)
        std::printf("%-40s Median %7.1f ms, bestes %7.1f ms\n", programme[i].c_str(),
                    median(zeiten[i]), *std::min_element(zeiten[i].begin(), zeiten[i].end()));
    std::printf("Verhältnis der Mediane: %.2f (Ziel ≤ 1,5)\n",
                median(zeiten[0]) / median(zeiten[1]));
    return 0;
}
