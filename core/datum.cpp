#include "core/datum.h"

std::optional<QDate> Datumsformat::datum(const QString& text) const {
    const QDate d = ort.toDate(text, muster);
    if (!d.isValid()) return std::nullopt;
    return d;
}
