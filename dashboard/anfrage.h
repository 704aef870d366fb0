#pragma once

#include <QJsonObject>
#include <QString>

// The exchange behind Kern::werkzeugApi, with base address and time limit as
// parameters so that tests can reach a local server and wait briefly.
namespace Dashboard {

inline constexpr double FRIST = 20; // seconds for one whole exchange

QJsonObject anfragen(const QString& basis, const QString& endpunkt, const QJsonObject& inhalt,
                     double frist = FRIST);

} // namespace Dashboard
