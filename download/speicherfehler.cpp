#include "download/speicherfehler.h"

#include "core/core.h"

#include <cerrno>

QString speicherfehler(int fehlerNummer, qint64 groesse) {
    if (fehlerNummer == ENOSPC || fehlerNummer == EDQUOT) {
        if (groesse >= 1)
            return QStringLiteral("Zu wenig Platz auf dem Mac (%1 nötig).")
                .arg(Kern::groesse(double(groesse)));
        return QStringLiteral("Zu wenig Platz auf dem Mac. Bitte Speicher freigeben und noch "
                              "einmal starten.");
    }
    return QStringLiteral("Zwischenspeicher nicht beschreibbar.");
}
