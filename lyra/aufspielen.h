#pragma once

#include "core/core.h"

#include <QString>
#include <optional>

namespace Lyra {

// upgrade_tool's config.ini with exactly one active "stdout_buffer_off=1"
// line: the first setting (active, else commented out) becomes it, further
// active ones go; without any, the line is appended.
QString mitUngepufferterAusgabe(const QString& ini);

// The percentage that one output line of upgrade_tool reports, kept within
// 0 to 100; nothing when the line has none.
std::optional<double> werkzeugProzent(const QString& zeile);

// Flashes the raw image with upgrade_tool while showing its progress, and an
// estimate until the tool reports one. Throws "Abgebrochen.", the runner's
// errors and, for a flash that did not finish, the tool's last lines.
void spieleAuf(Stand& stand, const QString& upgradeTool, const QString& roh, const Takt& takt);

} // namespace Lyra
