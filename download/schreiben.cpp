#include "download/schreiben.h"

#include "core/kern.h"

#include <cerrno>
#include <unistd.h>

namespace Schreiben {

int alles(int fd, const char* daten, qint64 anzahl, qint64 versatz) {
    qint64 geschrieben = 0;
    while (geschrieben < anzahl) {
        const size_t rest = size_t(anzahl - geschrieben);
        const ssize_t n =
            versatz >= 0 ? ::pwrite(fd, daten + geschrieben, rest, off_t(versatz + geschrieben))
                         : ::write(fd, daten + geschrieben, rest);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        geschrieben += n;
    }
    return 0;
}

QString fehler(int fehlerNummer, qint64 groesse) {
    if (fehlerNummer == ENOSPC || fehlerNummer == EDQUOT) {
        if (groesse >= 1)
            return QStringLiteral("Zu wenig Platz auf dem Mac (%1 nötig).")
                .arg(Kern::groesse(double(groesse)));
        return QStringLiteral("Zu wenig Platz auf dem Mac. Bitte Speicher freigeben und noch "
                              "einmal starten.");
    }
    return QStringLiteral("Zwischenspeicher nicht beschreibbar.");
}

} // namespace Schreiben
