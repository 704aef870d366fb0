// Runs one card operation in a process of its own, for tests that need another
// user or an LD_PRELOAD shim, and reports what was left behind:
//   kartenlauf roh DISK
//   kartenlauf schreibe DISK DATEI SHA256 GROESSE [abbrechen]
// `abbrechen`: the job is cancelled before it starts, so it ends after the
// first block; a test-mode fault comes from TORVIFLASH_STOERUNG.
// Prints the outcome ("OK …", "HINWEIS: …", "FEHLER: …", "SYSTEM: …"), then
// "deskriptoren: gleich|vorher N nachher M" and "kinder: keine|da".
#include "sdcard/sdcard.h"
#include "tests/support/rueckstaende.h"

#include <cstdio>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace {

void zeile(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
}

QString eigenschaften(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    const int fdFlags = ::fcntl(fd, F_GETFD);
    return QStringLiteral("OK lesen-schreiben=%1 direkt=%2 cloexec=%3")
        .arg(int((status & O_ACCMODE) == O_RDWR))
        .arg(int((status & O_DIRECT) != 0))
        .arg(int((fdFlags & FD_CLOEXEC) != 0));
}

} // namespace

int main(int argc, char** argv) {
    const QStringList args = [&] {
        QStringList l;
        for (int i = 1; i < argc; ++i)
            l << QString::fromLocal8Bit(argv[i]);
        return l;
    }();
    if (args.size() < 2) return 2;
    const int vorher = offeneDeskriptoren();
    try {
        const int fd = Kern::roh(args[1]);
        if (args[0] == QStringLiteral("roh")) {
            zeile(eigenschaften(fd));
        } else if (args[0] == QStringLiteral("schreibe") &&
                   (args.size() == 5 || args.size() == 6)) {
            Stand stand;
            stand.setzeAbbruch(args.value(5) == QStringLiteral("abbrechen"));
            try {
                const auto hinweis =
                    Kern::schreibeImage(stand, args[2], fd, args[3], args[4].toLongLong(),
                                        Kern::stoerung(true, args[1]));
                zeile(hinweis ? QStringLiteral("HINWEIS: ") + *hinweis : QStringLiteral("OK"));
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
        ::close(fd);
    } catch (const TFFehler& f) {
        zeile(QStringLiteral("FEHLER: ") + f.text);
    } catch (const std::exception& e) {
        zeile(QStringLiteral("SYSTEM: ") + QString::fromLocal8Bit(e.what()));
    }
    const int nachher = offeneDeskriptoren();
    zeile(vorher == nachher
              ? QStringLiteral("deskriptoren: gleich")
              : QStringLiteral("deskriptoren: vorher %1 nachher %2").arg(vorher).arg(nachher));
    zeile(ohneKinder() ? QStringLiteral("kinder: keine") : QStringLiteral("kinder: da"));
    return 0;
}
