#include "update/werkzeuglauf.h"

#include "platform/plattform.h"

#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Uhr = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long an asked tool may take to end before the job goes on without it.
constexpr auto NACHLAUF = 5s;

using Datei = std::unique_ptr<FILE, decltype(&std::fclose)>;

// A file without a name for one output stream: it takes whatever the tool
// writes without a reader, and nothing of it stays behind.
Datei namenlos() {
    Datei datei(std::tmpfile(), &std::fclose);
    if (!datei) throw std::system_error(errno, std::generic_category());
    ::fcntl(fileno(datei.get()), F_SETFD, FD_CLOEXEC);
    return datei;
}

QString inhalt(FILE* datei) {
    QByteArray text;
    char puffer[65536];
    ::lseek(fileno(datei), 0, SEEK_SET);
    for (;;) {
        const ssize_t n = ::read(fileno(datei), puffer, sizeof puffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() >= TF_AUSGABE) break;
        text.append(puffer, n);
    }
    return QString::fromUtf8(text.left(TF_AUSGABE));
}

void endeAbwarten(Kindprozess& kind) {
    kind.beenden();
    const auto bis = Uhr::now() + NACHLAUF;
    while (kind.laeuft() && Uhr::now() < bis)
        std::this_thread::sleep_for(50ms);
}

} // namespace

Kern::ProzessErgebnis Erneuerung::werkzeug(const Stand& stand, const QString& programm,
                                           const QStringList& argumente, double zeitgrenze) {
    stand.pruefeAbbruch();
    const Datei aus = namenlos();
    const Datei fehler = namenlos();
    Kindprozess::Optionen optionen;
    optionen.ausgabe = {Kindprozess::Anschluss::Fd, fileno(aus.get())};
    optionen.fehler = {Kindprozess::Anschluss::Fd, fileno(fehler.get())};
    Kindprozess kind(programm, argumente, optionen);

    const auto frist = Uhr::now() + std::chrono::duration<double>(zeitgrenze);
    while (kind.laeuft()) {
        if (stand.abbruch()) {
            endeAbwarten(kind);
            stand.pruefeAbbruch();
        }
        if (Uhr::now() >= frist) {
            kind.beenden();
            throw TFFehler(QStringLiteral("%1 hat nach %2 s nicht geantwortet.")
                               .arg(QFileInfo(programm).fileName())
                               .arg(qint64(zeitgrenze)));
        }
        std::this_thread::sleep_for(50ms);
    }
    return {kind.warte(), inhalt(aus.get()), inhalt(fehler.get())};
}
