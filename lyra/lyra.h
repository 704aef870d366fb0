#pragma once

// Lyra boards over USB: adb and loader-mode access, what a board reports, the
// setup job and the factory reset.

#include "core/core.h"

#include <QDate>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace Kern {

// ---- USB and adb access ----

// Runs adb (a path from the tool cache) with exactly these arguments; the exit
// status is the caller's to judge.
ProzessErgebnis adb(const QString& adb, const QStringList& argumente, double zeitgrenze = 30);
// "adb start-server", output discarded; throws the runner's errors.
void adbStarten(const QString& adb);
// The serials that "adb devices" lists as ready.
QStringList lyraSerien(const QString& adb);
// The mode words of the Rockchip devices in loader or mask-ROM mode; empty
// when the tool cannot run. A tool that does not answer in time is an error
// that names it: a hanging tool is not a missing board. The job's cancel ends
// the run with "Abgebrochen.".
QStringList rockusb(const QString& upgradeTool, const Stand& stand, const Takt& takt = {});
// Whether any device of Rockchip's USB vendor is attached; false on any failure.
bool rockchipAmUsb();

// The pure readings of those tools' output.
QStringList lyraSerienAus(const QString& adbDevices);
QStringList rockusbAus(const QString& upgradeToolLd);

// ---- what a board reports ----

// A key=value report of a board; `zustand`, `text`, `kennung` and `versuch` are always there.
using Bericht = QMap<QString, QString>;

std::optional<QDate> kernelDatum(const QString& unameV);
Bericht status(const QString& text);
// The install progress of the board, or nothing when none is known.
std::optional<Bericht> lyraFortschritt(const QString& adb, const QString& serie);
QString ablehnungText(const QString& kennung, const QString& grund);

// ---- the jobs ----

void lyraAuftrag(Stand& stand, const QJsonObject& geraet, const QJsonObject& liste,
                 const QString& basis, const QString& code,
                 const std::optional<QString>& werkzeugToken, const Takt& takt = {});
void lyraWerkszustand(Stand& stand, const QJsonObject& geraet, const QJsonObject& liste,
                      const QString& basis, const Takt& takt = {});

} // namespace Kern
