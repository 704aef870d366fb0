#pragma once

#include <QString>
#include <optional>

// The stored pairing with the dashboard.
struct Verbindung {
    QString token;
    std::optional<QString> betrieb;
};
