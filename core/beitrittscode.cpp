#include "core/core.h"

#include <QRegularExpression>

// The two checks of a join code, side by side because they differ on purpose.

std::optional<QString> Kern::code(const QString& eingabe) {
    static const QRegularExpression trenner(QStringLiteral("[\\s\\-]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // The code alphabet (A to Z without I and O, 2 to 9) in one of the two lengths.
    static const QRegularExpression gueltig(
        QStringLiteral("^([A-HJ-NP-Z2-9]{10}|[A-HJ-NP-Z2-9]{6})$"));
    QString rest = eingabe.toUpper();
    rest.remove(trenner);
    if (rest.isEmpty()) return QString();
    if (gueltig.match(rest).hasMatch()) return rest;
    return std::nullopt;
}

bool Kern::codeFuerLyra(const QString& beitritt) {
    // Anchored to the whole text: "$" alone would let a final line feed through.
    static const QRegularExpression erlaubt(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z2-9]{6,10}")));
    return erlaubt.match(beitritt).hasMatch();
}
