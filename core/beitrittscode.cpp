#include "core/core.h"

#include <QRegularExpression>

std::optional<QString> Kern::code(const QString& eingabe) {
    static const QRegularExpression trenner(QStringLiteral("[\\s\\-]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression gueltig(
        QStringLiteral("^([A-HJ-NP-Z2-9]{10}|[A-HJ-NP-Z2-9]{6})$"));
    QString rest = eingabe.toUpper();
    rest.remove(trenner);
    if (rest.isEmpty()) return QString();
    if (gueltig.match(rest).hasMatch()) return rest;
    return std::nullopt;
}
