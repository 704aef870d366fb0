#pragma once

#include <QString>

// The diskutil operations; each prints its answer and returns the exit code,
// or throws TFFehler.
namespace Ersatz {

int liste();
int auskunft(const QString& angabe);
int mountDisk(const QString& angabe);
int unmountDisk(const QString& angabe, bool erzwingen);
int eject(const QString& angabe);

} // namespace Ersatz
