#pragma once

// The one entry to every job: it checks the join code and picks the job by
// the device entry's kind.

#include "core/core.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// Everything one job needs from the app or the command line.
struct Auftrag {
    QJsonObject geraet;                   // the device entry
    QJsonObject liste;                    // the whole device list
    QString basis;                        // the list's base address
    std::optional<Medium> medium;         // the chosen card (SD jobs)
    QString code;                         // the join code as typed; may be empty
    bool auchVirtuell = false;            // disks of the test image count as cards
    bool werkszustand = false;            // reset a Lyra to its factory image
    std::optional<WlanDaten> wlan;        // for boxes without a LAN socket
    std::optional<QString> werkzeugToken; // the dashboard pairing, if any
    Takt takt;
};

namespace Kern {

// Runs the job on the calling thread; afterwards `stand` holds its error or
// result, no percentage, and is finished.
void auftrag(Stand& stand, const Auftrag& auftrag);

} // namespace Kern
