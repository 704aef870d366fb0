#include "app/ansicht.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int MIN_HOEHE = 58;
constexpr int RAND = 10; // text inset, so a long title wraps inside the tile

QFont kachelSchrift() {
    QFont f;
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    return f;
}

} // namespace

Kachel::Kachel(const QString& titel, bool aktiv, std::function<void()> tun, QWidget* eltern)
    : QAbstractButton(eltern), aktiv_(aktiv) {
    setText(titel);
    setFont(kachelSchrift());
    setCursor(Qt::PointingHandCursor);
    // The row shares its width equally; a long title never widens it.
    QSizePolicy p(QSizePolicy::Ignored, QSizePolicy::Preferred);
    p.setHeightForWidth(true);
    setSizePolicy(p);
    connect(this, &QAbstractButton::clicked, this, [tun = std::move(tun)] { tun(); });
}

void Kachel::setzeAktiv(bool wert) {
    if (aktiv_ == wert) return;
    aktiv_ = wert;
    update();
}

QSize Kachel::sizeHint() const {
    return {100, MIN_HOEHE};
}

QSize Kachel::minimumSizeHint() const {
    return {0, MIN_HOEHE};
}

int Kachel::heightForWidth(int breite) const {
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, qMax(1, breite - 2 * RAND), 100000),
                                               Qt::AlignCenter | Qt::TextWordWrap, text());
    return qMax(MIN_HOEHE, r.height() + 2 * RAND);
}

void Kachel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // While a job runs the tiles take no clicks, and look it.
    if (!isEnabled()) p.setOpacity(0.45);
    const qreal strich = aktiv_ ? 1.5 : 1.0;
    const QRectF r = QRectF(rect()).adjusted(strich / 2, strich / 2, -strich / 2, -strich / 2);
    QColor fuellung = Farbe::gruen();
    fuellung.setAlphaF(0.14f);
    p.setBrush(aktiv_ ? fuellung : Farbe::flaeche());
    p.setPen(QPen(aktiv_ ? Farbe::gruen() : Farbe::linie(), strich));
    p.drawRoundedRect(r, 8, 8);
    p.setPen(Farbe::dunkel());
    p.setFont(font());
    p.drawText(rect().adjusted(RAND, RAND, -RAND, -RAND), Qt::AlignCenter | Qt::TextWordWrap,
               text());
}
