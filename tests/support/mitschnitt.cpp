#include "tests/support/mitschnitt.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

Mitschnitt::Mitschnitt() {
    std::fflush(stdout);
    char muster[] = "/tmp/mitschnitt-XXXXXX";
    datei = ::mkstemp(muster);
    ::unlink(muster);
    gesichert = ::dup(STDOUT_FILENO);
    ::dup2(datei, STDOUT_FILENO);
}

Mitschnitt::~Mitschnitt() {
    std::fflush(stdout);
    ::dup2(gesichert, STDOUT_FILENO);
    ::close(gesichert);
    ::close(datei);
}

QByteArray Mitschnitt::text() {
    std::fflush(stdout);
    QByteArray inhalt;
    char puffer[4096];
    for (off_t pos = 0;;) {
        const ssize_t n = ::pread(datei, puffer, sizeof puffer, pos);
        if (n <= 0) break;
        inhalt.append(puffer, n);
        pos += n;
    }
    return inhalt;
}
