#include "app/ansicht.h"

#include <QPainter>
#include <QStyle>

Zeilenschild::Zeilenschild(int groesse, QFont::Weight gewicht, const QColor& farbe, QWidget* eltern)
    : QLabel(eltern) {
    schildEinrichten(this, groesse, gewicht, farbe, false);
}

void Zeilenschild::setzeText(const QString& text) {
    setText(text);
    tippAbgleichen();
}

QSize Zeilenschild::minimumSizeHint() const {
    // Room for the ellipsis alone; the row gives what it can spare.
    const QMargins r = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + r.left() + r.right(),
            QLabel::minimumSizeHint().height()};
}

QString Zeilenschild::gezeigt() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void Zeilenschild::tippAbgleichen() {
    const QString tipp = gezeigt() == text() ? QString() : text();
    if (toolTip() != tipp) setToolTip(tipp);
}

void Zeilenschild::paintEvent(QPaintEvent*) {
    QPainter p(this);
    style()->drawItemText(&p, contentsRect(), int(alignment()), palette(), isEnabled(), gezeigt(),
                          foregroundRole());
}

void Zeilenschild::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    tippAbgleichen();
}
