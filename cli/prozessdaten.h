#pragma once

#include <QString>
#include <QStringList>

// What the process was given as bytes: its arguments and its environment,
// decoded as UTF-8 exactly (a leading BOM stays, invalid sequences become
// U+FFFD). Qt's own decoding drops a leading BOM and takes its own options
// such as -qmljsdebugger out of the arguments.
namespace Prozessdaten {

// The full argument vector, the program path at position 0.
QStringList argumente(int argc, char** argv);

// The variable's value ("" when unset), removed from the environment at
// once so that no child process ever inherits it.
QString nimmGeheimnis(const char* name);

} // namespace Prozessdaten
