#pragma once

#include "auftrag/auftrag.h"
#include "core/core.h"

#include <QString>
#include <QStringList>
#include <optional>

// The process entry: one command-line mode, or the desktop app without options.
namespace Einstieg {

int main(int argc, char** argv);

// The argument right after the first one equal to `name`; nothing when the
// name is missing or last.
std::optional<QString> wert(const QStringList& argumente, const QString& name);
// The arguments right after every one equal to `name`, in their order.
QStringList werte(const QStringList& argumente, const QString& name);

// One job without a window, on the cards `ziele` (several only for SD
// cards); the exit code: 0 done (every card proven), 1 failed, 2 refused.
// A code already written onto a proven card is refused unless `codeNochmal`.
int auftrag(const QString& geraetId, const QStringList& ziele, const QString& code, bool virtuell,
            Auftragsmodus modus = Auftragsmodus::einrichten,
            const std::optional<WlanDaten>& wlan = {}, bool codeNochmal = false);

} // namespace Einstieg
