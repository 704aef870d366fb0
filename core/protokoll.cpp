#include "core/core.h"
#include "core/datum.h"
#include "core/fd.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

// At this size the log file moves aside to "protokoll.txt.1", replacing the
// older one there, and a new one begins: the folder holds at most twice this.
constexpr off_t PROTOKOLL_GRENZE = 10 * 1024 * 1024;

Fd oeffne(const QByteArray& pfad) {
    // O_APPEND puts each record at the end in one step, whichever thread writes.
    return Fd(::open(pfad.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
}

bool gleicheDatei(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The open log file, or a new one when it is full. Under the lock only the
// file still at the path moves, so writers that find it full at once move it once.
Fd mitPlatz(const QByteArray& pfad, Fd fd) {
    struct stat offen {};
    if (::fstat(fd.get(), &offen) != 0 || offen.st_size < PROTOKOLL_GRENZE) return fd;
    ::flock(fd.get(), LOCK_EX);
    struct stat dort {};
    if (::stat(pfad.constData(), &dort) == 0 && gleicheDatei(dort, offen))
        ::rename(pfad.constData(), QByteArray(pfad + ".1").constData());
    ::flock(fd.get(), LOCK_UN);
    return oeffne(pfad);
}

} // namespace

void Kern::protokollDatei(const QString& zeile) {
    protokollAnhaengen(protokollZeile(zeile));
}

void Kern::protokollAnhaengen(const QString& logZeile) {
    const QByteArray pfad =
        QFile::encodeName(QDir(ordner()).filePath(QStringLiteral("protokoll.txt")));
    const QByteArray satz = (tf(QStringLiteral("yyyy-MM-dd")).text(QDateTime::currentDateTime()) +
                             QLatin1Char(' ') + logZeile + QLatin1Char('\n'))
                                .toUtf8();
    Fd fd = oeffne(pfad);
    if (fd.offen()) fd = mitPlatz(pfad, std::move(fd));
    // A log line that cannot be written must not end the job.
    if (fd.offen()) schreibeAlles(fd.get(), satz.constData(), satz.size());
}
