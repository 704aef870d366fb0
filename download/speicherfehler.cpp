#include "download/speicherfehler.h"

#include "core/core.h"
#include "platform/plattform.h"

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

QString nichtGesichert(int fehlerNummer, qint64 groesse) {
    if (fehlerNummer == ENOSPC || fehlerNummer == EDQUOT)
        return speicherfehler(fehlerNummer, groesse);
    return QStringLiteral("Die Datei ließ sich auf dem Mac nicht dauerhaft speichern (%1). Bitte "
                          "den Datenträger des Macs prüfen und noch einmal starten.")
        .arg(Plattform::fehlertext(fehlerNummer));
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
