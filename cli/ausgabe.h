#pragma once

#include <QString>

// Standard output of the command-line modes: UTF-8, flushed at once.
namespace Ausgabe {

void text(const QString& text);   // exactly as given
void zeile(const QString& zeile); // followed by a line feed

} // namespace Ausgabe
