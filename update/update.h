#pragma once

// The self-update: whether a newer version is announced, whether this program
// may replace its own bundle, the replacement itself and the restart.

#include "core/core.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace Kern {

// Exactly one of the two is present: the bundle that may be replaced, or the
// reason why it may not.
struct EigeneApp {
    std::optional<QString> app;
    std::optional<QString> grund;
};

// True when `version` (digits and dots only) is newer than the running one.
bool neuer(const std::optional<QString>& version);
EigeneApp eigeneApp();
QString selbstErneuern(Stand& stand, const QJsonObject& manifest, const QString& basis);
void neuStarten(const QString& app);

// The version of the running program: what its bundle's Info.plist reports,
// as on macOS, or the built-in TF_VERSION for a bare executable.
QString laufendeFassung();
// Whether `text` may be a version at all: digits and dots, at least one digit.
bool istFassung(const QString& text);

// The checks of eigeneApp for a bundle at `ort`, wherever the program runs.
EigeneApp eigeneAppAn(const QString& ort);
// The restart script that waits for process `pid` and then opens "$1" (the
// bundle `app`) with the system's opener.
QString neustartSkript(qint64 pid, const QString& app);

} // namespace Kern
