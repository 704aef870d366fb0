#include "core/dateisperre.h"

#include "core/kern.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

Dateisperre::~Dateisperre() {
    // Closing the only descriptor of the file releases the lock.
    if (fd >= 0) ::close(fd);
}

Dateisperre::Dateisperre(Dateisperre&& andere) noexcept : fd(std::exchange(andere.fd, -1)) {}

Dateisperre& Dateisperre::operator=(Dateisperre&& andere) noexcept {
    if (this != &andere) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(andere.fd, -1);
    }
    return *this;
}

Dateisperre Dateisperre::versuche(const QString& pfad) {
    // Close-on-exec: a program started meanwhile must not keep the lock alive.
    const int neu = ::open(QFile::encodeName(pfad).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (neu < 0)
        throw TFFehler(QStringLiteral("Die Sperrdatei %1 lässt sich nicht anlegen (%2). Bitte den "
                                      "Datenordner prüfen.")
                           .arg(pfad, QString::fromLocal8Bit(std::strerror(errno))));
    int ergebnis;
    do {
        ergebnis = ::flock(neu, LOCK_EX | LOCK_NB);
    } while (ergebnis != 0 && errno == EINTR);
    if (ergebnis != 0) {
        ::close(neu);
        return {};
    }
    return Dateisperre(neu);
}

QString sperrDatei(const QString& name) {
    return QDir(Kern::ordner(QStringLiteral("sperren"))).filePath(name);
}
