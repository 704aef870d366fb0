#pragma once

#include <QString>
#include <QStringList>

// Standard output of the command-line modes: UTF-8, flushed at once.
namespace Ausgabe {

void text(const QString& text); // exactly as given
// One line followed by a line feed; control characters in it are replaced,
// so that no text from outside can forge a line of its own.
void zeile(const QString& zeile);
// Fields separated by tabs, each cleaned like a line.
void felder(const QStringList& felder);

} // namespace Ausgabe
