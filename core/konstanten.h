#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

#ifndef TORVI_VERSION_TEXT
#define TORVI_VERSION_TEXT "1.5.3"
#endif
// The build sets the version; packaging a newer bundle builds with another.
inline constexpr char TF_VERSION[] = TORVI_VERSION_TEXT;
// Servers tell our requests apart by this text; it stays the same on every platform.
inline constexpr char TF_USER_AGENT[] = "TorviFlash-Mac/1.5.3";

inline constexpr qint64 TF_BLOCK = 4194304;    // 4 MiB: card blocks and hashing reads
inline constexpr qint64 TF_TEILE = 8;          // parallel pieces of a ranged download
inline constexpr qint64 TF_KOPF = 1048576;     // image head held back until it is proven
inline constexpr qint64 TF_AUSGABE = 16777216; // most output kept of one program run

// Computed on first use from the environment of that moment, then fixed.
const QStringList& TF_QUELLEN();
const QString& TF_WERKZEUG_API();
qint64 TF_TEILE_AB();

// How the environment values above are read; nothing stands for an unset variable.
QString werkzeugApiAus(const std::optional<QByteArray>& wert);
qint64 teileAbAus(const std::optional<QByteArray>& wert);
