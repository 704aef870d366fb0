#pragma once

#include "tests/support/dashboard/httpdienst.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

// JSON in the double's requests and answers.

inline HttpAntwort jsonAntwort(const QJsonObject& inhalt = {}, int status = 200) {
    return {status, QJsonDocument(inhalt).toJson(QJsonDocument::Compact)};
}

// The text under `schluessel`; nothing when it is missing or not a text.
inline std::optional<QString> jsonText(const QJsonObject& inhalt, const QString& schluessel) {
    const QJsonValue wert = inhalt.value(schluessel);
    if (!wert.isString()) return std::nullopt;
    return wert.toString();
}
