#include "app/ansicht.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

QFont schrift(int groesse, QFont::Weight gewicht, bool fest) {
    QFont f = fest ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    f.setPixelSize(groesse);
    f.setWeight(gewicht);
    return f;
}

QString textFarbe(const QColor& farbe) {
    return QStringLiteral("color: %1;").arg(farbe.name());
}

void stilSetzen(QWidget* w, const QString& blatt) {
    if (w->styleSheet() != blatt) w->setStyleSheet(blatt);
}

QLabel* schildEinrichten(QLabel* l, int groesse, QFont::Weight gewicht, const QColor& farbe,
                         bool umbruch) {
    l->setFont(schrift(groesse, gewicht));
    l->setStyleSheet(textFarbe(farbe));
    l->setWordWrap(umbruch);
    l->setTextFormat(Qt::PlainText);
    if (umbruch) {
        // A wrapping text takes the column's width and never asks for more,
        // also when one word of it is wider than the column.
        QSizePolicy politik = l->sizePolicy();
        politik.setHorizontalPolicy(QSizePolicy::Ignored);
        l->setSizePolicy(politik);
    }
    return l;
}

QLabel* schild(int groesse, QFont::Weight gewicht, const QColor& farbe, QWidget* eltern,
               bool umbruch) {
    return schildEinrichten(new QLabel(eltern), groesse, gewicht, farbe, umbruch);
}

QPushButton* verweis(const QString& text, int groesse, QFont::Weight gewicht, const QColor& farbe,
                     QWidget* eltern) {
    auto* k = new QPushButton(text, eltern);
    QFont f = schrift(groesse, gewicht);
    f.setUnderline(true);
    k->setFont(f);
    k->setFlat(true);
    k->setCursor(Qt::PointingHandCursor);
    k->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; padding: 0; background: "
                                    "transparent; } QPushButton:disabled { color: %2; }")
                         .arg(textFarbe(farbe), Farbe::linie().name()));
    return k;
}

QVBoxLayout* stapel(QWidget* w, int abstand) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(abstand);
    return l;
}

void hoeheNachInhalt(QWidget& fenster) {
    QLayout* l = fenster.layout();
    if (!l) return;
    // The width is fixed; the texts wrap to it and decide the height.
    const int breite = fenster.minimumWidth();
    const int hoehe =
        l->hasHeightForWidth() ? l->totalHeightForWidth(breite) : l->totalSizeHint().height();
    if (fenster.minimumHeight() != hoehe || fenster.maximumHeight() != hoehe)
        fenster.setFixedHeight(hoehe);
}
