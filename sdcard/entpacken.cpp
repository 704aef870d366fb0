#include "platform/plattform.h"
#include "sdcard/sdcard.h"
#include "sdcard/xzdekoder.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <semaphore>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr qint64 ROHR = 1048576; // what the pipe should hold

// A reader that gives up early closes the pipe under the decoder. The
// broken-pipe signal of its next write goes to the decoder's own thread,
// which holds it back, so the write just fails; the process's handling of
// the signal stays as its entry set it.
void haltePipeSignal() {
    sigset_t menge;
    sigemptyset(&menge);
    sigaddset(&menge, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &menge, nullptr);
}

Kern::Strom xzStrom(const QString& datei, int rohr[2], qint64 rohrHaelt, double wartezeit) {
    const int quelle = ::open(QFile::encodeName(datei).constData(), O_RDONLY | O_CLOEXEC);
    if (quelle < 0) {
        ::close(rohr[0]);
        ::close(rohr[1]);
        throw TFFehler(QStringLiteral("Image nicht lesbar."));
    }
    // Outlives this call when the decoder is still busy after the wait in `ende`.
    auto fertig = std::make_shared<std::binary_semaphore>(0);
    // Freed only when the reader is done too: until then the pipe may hold its pages.
    std::shared_ptr<Xz::Ring> ring;
    try {
        ring = std::make_shared<Xz::Ring>(rohrHaelt);
    } catch (...) {
        ::close(quelle);
        ::close(rohr[0]);
        ::close(rohr[1]);
        throw;
    }
    std::thread([quelle, schreiben = rohr[1], fertig, ring] {
        haltePipeSignal();
        if (const auto grund = Xz::dekodiere(quelle, schreiben, *ring))
            Kern::protokollDatei(QStringLiteral("Entpacken (xz) abgebrochen: ") + *grund);
        ::close(quelle);
        ::close(schreiben);
        fertig->release();
    }).detach();

    const int lesen = rohr[0];
    auto erledigt = std::make_shared<std::atomic_bool>(false);
    return {lesen, [lesen, fertig, erledigt, ring, wartezeit] {
                if (erledigt->exchange(true)) return;
                ::close(lesen);
                fertig->try_acquire_for(std::chrono::duration<double>(wartezeit));
            }};
}

Kern::Strom gunzipStrom(const QString& datei, int rohr[2]) {
    Kindprozess::Optionen optionen;
    optionen.ausgabe = {Kindprozess::Anschluss::Fd, rohr[1]};
    std::shared_ptr<Kindprozess> gunzip;
    try {
        gunzip = std::make_shared<Kindprozess>(Plattform::gunzip(),
                                               QStringList{QStringLiteral("-c"), datei}, optionen);
    } catch (...) {
        ::close(rohr[0]);
        ::close(rohr[1]);
        throw;
    }
    // Only gunzip may hold the writing end, so its exit ends the stream.
    ::close(rohr[1]);
    const int lesen = rohr[0];
    auto erledigt = std::make_shared<std::atomic_bool>(false);
    return {lesen, [lesen, gunzip, erledigt] {
                if (erledigt->exchange(true)) return;
                if (gunzip->laeuft()) gunzip->beenden();
                gunzip->warte();
                ::close(lesen);
            }};
}

} // namespace

Kern::Strom Kern::entpackStrom(const QString& datei, const Takt& takt) {
    int rohr[2];
    if (!Plattform::pipe(rohr)) throw std::system_error(errno, std::generic_category());
    // Room for the producer to go on while the reader adds a piece to the checksums.
    const qint64 rohrHaelt = Plattform::pipeGroesse(rohr[1], ROHR);
    if (QFileInfo(datei).suffix().toLower() == QStringLiteral("xz"))
        return xzStrom(datei, rohr, rohrHaelt, takt.entpackerEnde);
    return gunzipStrom(datei, rohr);
}
