#pragma once

#include "core/core.h"

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>

// Pieces the setup job and the factory reset share.
namespace Lyra {

// The boards found by the search polls: ready adb devices, and with an
// upgrade_tool also devices in loader or mask-ROM mode.
struct Fund {
    QStringList serien;
    QStringList modi;
};
// Polls until something is found or the polls run out; an empty `upgradeTool`
// looks only through adb. Throws "Abgebrochen." and adb's errors.
Fund suche(Stand& stand, const QString& adb, const QString& upgradeTool, const Takt& takt);

// The model the board must report.
QString modell(const QJsonObject& geraet);
// The one serial whose device-tree model holds `modell`; throws for none or several.
QString einzigeLyra(const QString& adb, const QStringList& serien, const QString& modell);

// A date as the user reads it: dd.MM.yyyy.
QString datum(const QDate& tag);

// Seconds since `zeit` on the steady clock.
inline double sekundenSeit(std::chrono::steady_clock::time_point zeit) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - zeit).count();
}

} // namespace Lyra
