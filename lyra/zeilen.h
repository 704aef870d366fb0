#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace Lyra {

// Splits at every newline character: LF, CR, VT, FF, NEL, LS and PS each end
// a line of their own, so CR LF leaves an empty line between.
inline QStringList zeilen(const QString& text) {
    static const QRegularExpression trenner(
        QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    return text.split(trenner);
}

} // namespace Lyra
