#include "app/ansicht.h"

#include <QHBoxLayout>
#include <QLabel>

Abschnitt::Abschnitt(const QString& nr, const QString& titel, QWidget* eltern)
    : QWidget(eltern), nr_(schild(13, QFont::Bold, Farbe::gruen(), this, false)),
      titel_(schild(13, QFont::Bold, Farbe::dunkel(), this, false)) {
    nr_->setText(nr);
    titel_->setText(titel);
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
