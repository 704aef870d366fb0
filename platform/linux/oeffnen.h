#pragma once

#include <QString>

namespace Ersatz {

// The executable an app bundle names in its Info.plist (CFBundleExecutable)
// inside Contents/MacOS. Throws TFFehler when the bundle names none.
QString buendelProgramm(const QString& app);

// Starts `programm` detached: its own session, no terminal, standard streams
// on /dev/null, not our child. Throws TFFehler when it cannot be started.
void starteLosgeloest(const QString& programm);

} // namespace Ersatz
