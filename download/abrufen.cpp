#include "download/abruf.h"
#include "download/download.h"
#include "download/netz.h"
#include "download/teilabruf.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

void Kern::abrufen(Stand& stand, const QString& adresse, const QString& ziel, qint64 groesse,
                   const QString& titel, const Takt& takt, const Ladegrenzen& grenzen) {
    if (!istNetz(adresse)) {
        QFile::remove(ziel);
        QFile quelle(adresse);
        if (!quelle.copy(ziel)) throw std::runtime_error(quelle.errorString().toStdString());
        return;
    }
    const auto url = Netz::url(adresse);
    if (!url) throw TFFehler(Netz::ungueltig(adresse));

    if (groesse < TF_TEILE_AB()) {
        const QFileInfo teil(ziel);
        qint64 vorhanden = teil.exists() ? teil.size() : 0;
        // A partial file of the listed size is complete (a run ended before it
        // was checked): the checksum decides on it, not another download.
        if (groesse >= 1 && vorhanden == groesse) return;
        // One that is too long is not trusted.
        if (groesse >= 1 && vorhanden > groesse) {
            QFile::remove(ziel);
            vorhanden = 0;
        }
        Abruf(stand, ziel, titel, vorhanden, groesse, takt, grenzen).laden(*url);
        return;
    }
    QFile::remove(ziel);
    TeilAbruf(stand, *url, ziel, groesse, titel, takt).laden();
}
