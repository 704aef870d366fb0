#include "core/rand.h"

QString ohneRand(const QString& text) {
    auto rand = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype anfang = 0, ende = text.size();
    while (anfang < ende && rand(text[anfang]))
        ++anfang;
    while (ende > anfang && rand(text[ende - 1]))
        --ende;
    return text.mid(anfang, ende - anfang);
}
