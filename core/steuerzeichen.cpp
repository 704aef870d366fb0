#include "core/steuerzeichen.h"

namespace {

bool trenntZeilen(char16_t c) {
    return (c >= u'\t' && c <= u'\r') || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

bool steuert(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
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
