#include "app/app.h"

namespace Farbe {

const QColor& gruen() {
    static const QColor c(63, 158, 58);
    return c;
}
const QColor& dunkel() {
    static const QColor c(24, 32, 28);
    return c;
}
const QColor& grau() {
    static const QColor c(104, 114, 108);
    return c;
}
const QColor& linie() {
    static const QColor c(222, 227, 223);
    return c;
}
const QColor& flaeche() {
    static const QColor c(246, 248, 246);
    return c;
}
const QColor& rot() {
    static const QColor c(190, 50, 40);
    return c;
}

} // namespace Farbe
