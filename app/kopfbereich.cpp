#include "app/ansicht.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

KopfBereich::KopfBereich(Modell& m, QWidget* fenster, QVBoxLayout* spalte) {
    auto* kopf = new QHBoxLayout;
    kopf->setSpacing(8);
    // Both blocks start at the top, however many lines the right one has.
    kopf->addWidget(markeBauen(fenster), 0, Qt::AlignTop);
    kopf->addStretch(1);
    kopf->addLayout(rechtsBauen(m, fenster));
    spalte->addLayout(kopf);
}

QWidget* KopfBereich::markeBauen(QWidget* fenster) {
    auto* marke = new QWidget(fenster);
    marke->setObjectName(QStringLiteral("marke"));
    QVBoxLayout* l = stapel(marke, 2);
    auto* torvi = schild(11, QFont::Bold, Farbe::gruen(), marke, false);
    torvi->setText(QStringLiteral("TORVI EMS"));
    auto* titel = schild(28, QFont::Bold, Farbe::dunkel(), marke, false);
    titel->setText(QStringLiteral("Box bespielen"));
    l->addWidget(torvi);
    l->addWidget(titel);
    return marke;
}

QLayout* KopfBereich::rechtsBauen(Modell& m, QWidget* fenster) {
    auto* rechts = new QVBoxLayout;
    rechts->setSpacing(2);
    fassung = schild(11, QFont::Normal, Farbe::grau(), fenster);
    fassung->setAlignment(Qt::AlignRight | Qt::AlignTop);
    fassung->setMinimumWidth(260);
    rechts->addWidget(fassung);
    neu = verweis(QString(), 11, QFont::DemiBold, Farbe::rot(), fenster);
    QObject::connect(neu, &QPushButton::clicked, &m, &Modell::erneuern);
    rechts->addWidget(neu, 0, Qt::AlignRight);

    verbunden = new QWidget(fenster);
    auto* zeile = new QHBoxLayout(verbunden);
    zeile->setContentsMargins(0, 2, 0, 0);
    zeile->setSpacing(8);
    verbundenText = new Zeilenschild(11, QFont::DemiBold, Farbe::gruen(), verbunden);
    trennen = verweis(QStringLiteral("trennen"), 11, QFont::Normal, Farbe::grau(), verbunden);
    QObject::connect(trennen, &QPushButton::clicked, &m, &Modell::trennen);
    zeile->addWidget(verbundenText, 0, Qt::AlignVCenter);
    zeile->addWidget(trennen, 0, Qt::AlignVCenter);
    rechts->addWidget(verbunden, 0, Qt::AlignRight);

    verbinden = verweis(QStringLiteral("Mit Dashboard verbinden"), 11, QFont::DemiBold,
                        Farbe::gruen(), fenster);
    verbinden->setContentsMargins(0, 2, 0, 0);
    QObject::connect(verbinden, &QPushButton::clicked, &m, [&m] { m.setzeVerbindenOffen(true); });
    rechts->addWidget(verbinden, 0, Qt::AlignRight);
    return rechts;
}

void KopfBereich::zeigen(const Modell& m) {
    const bool laeuft = m.laeuft();
    fassung->setText(m.fassungText());
    const auto fassungNeu = m.neueFassung();
    neu->setVisible(fassungNeu.has_value());
    if (fassungNeu)
        neu->setText(QStringLiteral("Neue Fassung %1 — jetzt aktualisieren").arg(*fassungNeu));
    neu->setEnabled(!laeuft);
    const bool istVerbunden = m.werkzeugToken().has_value();
    verbunden->setVisible(istVerbunden);
    verbundenText->setzeText(QStringLiteral("Verbunden mit ") + m.verbundenMit());
    trennen->setEnabled(!laeuft);
    verbinden->setVisible(!istVerbunden && m.manifest().has_value());
    verbinden->setEnabled(!laeuft);
}
