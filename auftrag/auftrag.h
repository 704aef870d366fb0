#pragma once

// The one entry to every job: it checks the join code and picks the job by
// the device entry's kind.

#include "core/core.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

class Vorlauf;

// What a job does with a Lyra; an SD job always writes its card.
enum class Auftragsmodus {
    einrichten,   // set the board up as a box
    werkszustand, // flash the board's factory image again
};

// Everything one job needs from the app or the command line. Built with
// designated initializers, so no field can land in its neighbour's place.
struct Auftrag {
    QJsonObject geraet; // the device entry
    QJsonObject liste;  // the whole device list
    QString basis;      // the list's base address
    Auftragsmodus modus = Auftragsmodus::einrichten;
    QList<Medium> medien;          // the chosen cards (SD jobs), each written with the same image
    bool auchVirtuell = false;     // disks of the test image count as cards
    QString code;                  // the join code as typed; may be empty
    std::optional<WlanDaten> wlan; // for boxes without a LAN socket
    std::optional<QString> werkzeugToken; // the dashboard pairing; used only without a typed code
    Takt takt;
    std::shared_ptr<Vorlauf> vorlauf; // the image's decoding, started ahead; may be empty
};

namespace Kern {

// The sentence for a device kind this program does not know.
QString unbekannteArt();

// Runs the job on the calling thread; afterwards `stand` holds its error or
// result, no percentage, and is finished.
void auftrag(Stand& stand, const Auftrag& auftrag);

// As `auftrag`, while the computer is kept from going to sleep. When that is
// not possible the job runs anyway; the log says so unless `hinweisGegeben`
// was set already (it is set then).
void auftragWach(Stand& stand, const Auftrag& auftrag, std::atomic_bool& hinweisGegeben);

} // namespace Kern
