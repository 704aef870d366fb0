#include "tests/support/karten/schranke.h"

#include <QFile>
#include <chrono>

#include <sys/stat.h>

void Schranke::stellen(const QString& pfad, qint64 ab_) {
    struct stat info {};
    aktiv = ::stat(QFile::encodeName(pfad).constData(), &info) == 0;
    geraet = info.st_rdev;
    ab = ab_;
    offen = false;
}

bool Schranke::trifft(int fd) const {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == geraet;
}

bool Schranke::wartet(double sekunden) {
    std::unique_lock lock(sperre);
    return wechsel.wait_for(lock, std::chrono::duration<double>(sekunden),
                            [&] { return wartende > 0; });
}

void Schranke::frei() {
    {
        std::lock_guard lock(sperre);
        offen = true;
    }
    wechsel.notify_all();
}

void Schranke::abbauen() {
    frei();
    std::unique_lock lock(sperre);
    wechsel.wait(lock, [&] { return wartende == 0; });
    aktiv = false;
}
