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

Grenzfehler reserveErreicht(qint64 reserve) {
    return Grenzfehler(QStringLiteral("Zu wenig Platz auf dem Mac: Beim Laden müssen mindestens "
                                      "%1 frei bleiben. Bitte Speicher freigeben und noch einmal "
                                      "starten.")
                           .arg(Kern::groesse(double(reserve))));
}

Grenzfehler ohneGroesseZuGross(qint64 hoechstens) {
    return Grenzfehler(QStringLiteral("Der Server liefert mehr als %1, und die Geräteliste nennt "
                                      "keine Größe dafür. Bitte die Geräteliste berichtigen "
                                      "lassen.")
                           .arg(Kern::groesse(double(hoechstens))));
}
