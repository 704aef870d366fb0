#pragma once

#include "core/core.h"

namespace Erneuerung {

// Runs a system tool of the update like Kern::prozess, but watches the job's
// cancel: the tool is asked to end and "Abgebrochen." is thrown, so that the
// image is detached and the partial copy removed on the way out.
Kern::ProzessErgebnis werkzeug(const Stand& stand, const QString& programm,
                               const QStringList& argumente, double zeitgrenze);

} // namespace Erneuerung
