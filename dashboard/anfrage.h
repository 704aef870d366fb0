#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// The exchange behind Kern::werkzeugApi, with base address and time limit as
// parameters so that tests can reach a local server and wait briefly.
namespace Dashboard {

inline constexpr double FRIST = 20; // seconds for one whole exchange
// The most an answer may hold; real ones have a few hundred bytes.
inline constexpr qint64 HOECHSTENS = 1024 * 1024;

QJsonObject anfragen(const QString& basis, const QString& endpunkt, const QJsonObject& inhalt,
                     double frist = FRIST);

} // namespace Dashboard
