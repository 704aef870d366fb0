#include "core/steuerzeichen.h"

namespace {

bool trenntZeilen(char16_t c) {
    return (c >= u'\t' && c <= u'\r') || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

// C0, DEL and C1, and the embeddings, overrides and isolates that turn the
// writing direction of what follows them.
bool steuert(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString ohneSteuerzeichen(const QString& text) {
    QString zeile = text;
    for (QChar& c : zeile) {
        if (trenntZeilen(c.unicode()))
            c = QLatin1Char(' ');
        else if (steuert(c.unicode()))
            c = QChar::ReplacementCharacter;
    }
    return zeile;
}

QString protokollZeile(const QString& text) {
    if (text.size() <= TF_ZEILE) return ohneSteuerzeichen(text);
    qsizetype schnitt = TF_ZEILE;
    // Never between the two halves of a character outside the BMP.
    if (text.at(schnitt - 1).isHighSurrogate()) --schnitt;
    return ohneSteuerzeichen(text.left(schnitt)) +
           QStringLiteral(" … [gekürzt, %1 Zeichen]").arg(text.size());
}
