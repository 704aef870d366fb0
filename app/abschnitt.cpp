#include "app/app.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

QLabel* fett13(const QString& text, const QColor& farbe, QWidget* eltern) {
    auto* l = new QLabel(text, eltern);
    QFont f = l->font();
    f.setPixelSize(13);
    f.setBold(true);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(farbe.name()));
    return l;
}

} // namespace

Abschnitt::Abschnitt(const QString& nr, const QString& titel, QWidget* eltern)
    : QWidget(eltern), nr_(fett13(nr, Farbe::gruen(), this)),
      titel_(fett13(titel, Farbe::dunkel(), this)) {
    auto* zeile = new QHBoxLayout(this);
    zeile->setContentsMargins(0, 0, 0, 0);
    zeile->setSpacing(10);
    zeile->addWidget(nr_, 0, Qt::AlignVCenter);
    zeile->addWidget(titel_, 0, Qt::AlignVCenter);
    zeile->addStretch(1);
}

void Abschnitt::setzeNr(const QString& nr) {
    nr_->setText(nr);
}

QString Abschnitt::nr() const {
    return nr_->text();
}

QString Abschnitt::titel() const {
    return titel_->text();
}
