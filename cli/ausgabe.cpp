#include "cli/ausgabe.h"

#include "core/steuerzeichen.h"

#include <cstdio>

void Ausgabe::text(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void Ausgabe::zeile(const QString& zeile) {
    text(ohneSteuerzeichen(zeile) + QLatin1Char('\n'));
}

void Ausgabe::felder(const QStringList& felder) {
    QStringList sauber;
    for (const QString& f : felder)
        sauber << ohneSteuerzeichen(f);
    text(sauber.join(QLatin1Char('\t')) + QLatin1Char('\n'));
}
