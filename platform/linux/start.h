#pragma once

#include "platform/linux/ersatzfehler.h"

#include <QString>
#include <QStringList>
#include <functional>

// How a stand-in with Qt starts, reports and ends (beginn.h is the same for
// those without).
namespace Ersatz {

// Runs `lauf` with the arguments after the program name and turns every
// error into a message on standard error and a non-zero exit: a TFFehler or
// Fehler prints its sentence (exit 1), a Nutzungsfehler the usage line (exit 2).
int starte(int argc, char** argv, const QString& nutzung,
           const std::function<int(const QStringList&)>& lauf);

// A line on standard error.
void meldung(const QString& text);
// A line on standard output.
void ausgabe(const QString& text);

// The system's description of an error number.
QString grund(int fehlerNummer);

} // namespace Ersatz
