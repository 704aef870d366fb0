#include "core/dateisperre.h"

#include "core/core.h"
#include "platform/plattform.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

Dateisperre Dateisperre::versuche(const QString& pfad) {
    // Close-on-exec: a program started meanwhile must not keep the lock alive.
    Fd neu(::open(QFile::encodeName(pfad).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!neu.offen())
        throw TFFehler(QStringLiteral("Die Sperrdatei %1 lässt sich nicht anlegen (%2). Bitte den "
                                      "Datenordner prüfen.")
                           .arg(pfad, Plattform::fehlertext(errno)));
    int ergebnis;
    do {
        ergebnis = ::flock(neu.get(), LOCK_EX | LOCK_NB);
    } while (ergebnis != 0 && errno == EINTR);
    if (ergebnis != 0) return {};
    return Dateisperre(std::move(neu));
}

QString sperrDatei(const QString& name) {
    return QDir(Kern::ordner(QStringLiteral("sperren"))).filePath(name);
}
