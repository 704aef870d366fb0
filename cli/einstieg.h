#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The process entry: one command-line mode, or the desktop app without options.
namespace Einstieg {

int main(int argc, char** argv);

// The argument right after the first one equal to `name`; nothing when the
// name is missing or last.
std::optional<QString> wert(const QStringList& argumente, const QString& name);

} // namespace Einstieg
