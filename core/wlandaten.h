#pragma once

#include <QString>

// WLAN credentials a box is to use instead of its LAN socket.
struct WlanDaten {
    QString name;
    QString passwort;
};
