#include "cli/ausgabe.h"

#include <cstdio>

void Ausgabe::text(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void Ausgabe::zeile(const QString& zeile) {
    text(zeile + QLatin1Char('\n'));
}
