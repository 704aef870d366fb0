#pragma once

// The dashboard's tool API and the stored pairing with it.

#include "core/core.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// The stored pairing with the dashboard.
struct Verbindung {
    QString token;
    std::optional<QString> betrieb;
};

namespace Kern {

QJsonObject werkzeugApi(const QString& endpunkt, const QJsonObject& inhalt);
QString boxCode(Stand& stand, const QString& token);
QString verbindungsDatei();
std::optional<Verbindung> verbindungLesen();
void verbindungSpeichern(const QString& token, const std::optional<QString>& betrieb);
void verbindungLoeschen();

} // namespace Kern
