#include "app/ansicht.h"

Wechselschild::Wechselschild(int groesse, const QColor& farbe, QWidget* eltern) : QLabel(eltern) {
    schildEinrichten(this, groesse, QFont::Normal, farbe);
    // Given the room of a taller text, a shorter one starts at the top.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Wechselschild::setzeMoegliche(const QStringList& texte) {
    if (texte == moegliche) return;
    moegliche = texte;
    gemessenFuer = -1;
    updateGeometry();
}

int Wechselschild::heightForWidth(int breite) const {
    if (breite != gemessenFuer) {
        // A label of the same make measures each text as this one would
        // lay it out.
        QLabel mass;
        mass.setFont(font());
        mass.setWordWrap(true);
        mass.setTextFormat(textFormat());
        mass.setContentsMargins(contentsMargins());
        hoechste = 0;
        for (const QString& t : moegliche) {
            mass.setText(t);
            hoechste = qMax(hoechste, mass.heightForWidth(breite));
        }
        gemessenFuer = breite;
    }
    return qMax(QLabel::heightForWidth(breite), hoechste);
}
