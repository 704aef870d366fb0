#include "app/ansicht.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AuswahlBereich::AuswahlBereich(Modell& m, QWidget* fenster, QVBoxLayout* spalte) {
    ladeFehlerBauen(m, fenster, spalte);
    kachelnBauen(fenster, spalte);
    sdBauen(m, fenster, spalte);
    lyraBauen(m, fenster, spalte);
    unbekannt = schild(13, QFont::Normal, Farbe::rot(), fenster);
    unbekannt->setObjectName(QStringLiteral("unbekannt"));
    spalte->addWidget(unbekannt);
}

void AuswahlBereich::ladeFehlerBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte) {
    ladeFehler = new QWidget(fenster);
    QVBoxLayout* l = stapel(ladeFehler, 8);
    ladeFehlerText = schild(13, QFont::Normal, Farbe::rot(), ladeFehler);
    auto* nochmal = new QPushButton(QStringLiteral("Noch einmal versuchen"), ladeFehler);
    nochmal->setFont(schrift(13));
    QObject::connect(nochmal, &QPushButton::clicked, &m, &Modell::laden);
    l->addWidget(ladeFehlerText);
    l->addWidget(nochmal, 0, Qt::AlignLeft);
    spalte->addWidget(ladeFehler);
}

void AuswahlBereich::kachelnBauen(QWidget* fenster, QVBoxLayout* spalte) {
    spalte->addWidget(new Abschnitt(QStringLiteral("1"), QStringLiteral("Gerät wählen"), fenster));
    kachelZeile = new QWidget(fenster);
    kacheln = new QHBoxLayout(kachelZeile);
    kacheln->setContentsMargins(0, 0, 0, 0);
    kacheln->setSpacing(10);
    spalte->addWidget(kachelZeile);
    leer = schild(13, QFont::Normal, Farbe::grau(), fenster);
    leer->setMinimumHeight(58);
    spalte->addWidget(leer);
}

void AuswahlBereich::sdBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte) {
    sd = new QWidget(fenster);
    QVBoxLayout* l = stapel(sd, 14);
    l->addWidget(new Abschnitt(QStringLiteral("2"), QStringLiteral("SD-Karte einlegen"), sd));
    medium = new Kartenliste(m, sd);
    medium->setObjectName(QStringLiteral("kartenliste"));
    medium->setFont(schrift(13));
    medium->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    medium->setMinimumContentsLength(10);
    medium->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    l->addWidget(medium);
    sdHinweis = schild(11, QFont::Normal, Farbe::grau(), sd);
    l->addWidget(sdHinweis);
    spalte->addWidget(sd);
}

void AuswahlBereich::lyraBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte) {
    lyra = new QWidget(fenster);
    QVBoxLayout* l = stapel(lyra, 14);
    l->addWidget(new Abschnitt(QStringLiteral("2"), QStringLiteral("Lyra anstecken"), lyra));
    auto* segmente = new QWidget(lyra);
    segmente->setMaximumWidth(420);
    auto* zeile = new QHBoxLayout(segmente);
    zeile->setContentsMargins(0, 0, 0, 0);
    zeile->setSpacing(0);
    auto* gruppe = new QButtonGroup(segmente);
    einrichten = new QPushButton(QStringLiteral("Einrichten"), segmente);
    zuruecksetzen = new QPushButton(QStringLiteral("Auf Werkszustand zurücksetzen"), segmente);
    for (QPushButton* k : {einrichten, zuruecksetzen}) {
        k->setCheckable(true);
        k->setFont(schrift(13));
        k->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        k->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                           "padding: 5px 8px; } QPushButton:checked { background: white; "
                           "border-color: %1; } QPushButton:disabled { color: %4; }")
                .arg(Farbe::dunkel().name(), Farbe::flaeche().name(), Farbe::linie().name(),
                     Farbe::grau().name()));
        gruppe->addButton(k);
        zeile->addWidget(k);
    }
    QObject::connect(einrichten, &QPushButton::clicked, &m, [&m] { m.setzeWerkszustand(false); });
    QObject::connect(zuruecksetzen, &QPushButton::clicked, &m, [&m] { m.setzeWerkszustand(true); });
    l->addWidget(segmente);
    lyraHinweis = schild(12, QFont::Normal, Farbe::grau(), lyra);
    l->addWidget(lyraHinweis);
    spalte->addWidget(lyra);
}

void AuswahlBereich::zeigen(Modell& m) {
    ladeFehler->setVisible(m.ladeFehler().has_value());
    ladeFehlerText->setText(m.ladeFehler().value_or(QString()));
    kachelnZeigen(m);

    // The window's second section follows the chosen device's kind; without a device it is empty.
    const auto art = m.art();
    bool zeigtSd = false, zeigtLyra = false, zeigtUnbekannt = false;
    if (art) {
        switch (*art) {
        case Geraeteart::sd:
        case Geraeteart::sdWlan:
            zeigtSd = true;
            break;
        case Geraeteart::lyra:
            zeigtLyra = true;
            break;
        case Geraeteart::unbekannt:
            zeigtUnbekannt = true;
            break;
        }
    }
    sd->setVisible(zeigtSd);
    if (zeigtSd) sdZeigen(m);
    lyra->setVisible(zeigtLyra);
    if (zeigtLyra) lyraZeigen(m);
    unbekannt->setVisible(zeigtUnbekannt);
    unbekannt->setText(zeigtUnbekannt ? m.unbekannteArt() : QString());
}

void AuswahlBereich::kachelnZeigen(Modell& m) {
    const QStringList titel = m.kachelTitel();
    if (titel != kachelTitel) {
        qDeleteAll(kachelListe);
        kachelListe.clear();
        QPointer<Modell> modell(&m);
        for (int i = 0; i < titel.size(); ++i) {
            auto* k = new Kachel(
                titel[i], false,
                [modell, i] {
                    if (modell) modell->waehlen(i);
                },
                kachelZeile);
            kacheln->addWidget(k, 1);
            kachelListe << k;
        }
        kachelTitel = titel;
    }
    for (int i = 0; i < kachelListe.size(); ++i)
        kachelListe[i]->setzeAktiv(i == m.geraetIndex());
    kachelZeile->setVisible(!kachelListe.isEmpty());
    kachelZeile->setEnabled(!m.laeuft());
    leer->setVisible(kachelListe.isEmpty());
    leer->setText(m.leerText());
}

void AuswahlBereich::sdZeigen(const Modell& m) {
    medium->zeigen(m);
    sdHinweis->setText(m.kartenHinweis());
}

void AuswahlBereich::lyraZeigen(const Modell& m) {
    einrichten->setChecked(!m.werkszustand());
    zuruecksetzen->setChecked(m.werkszustand());
    einrichten->setEnabled(!m.laeuft());
    zuruecksetzen->setEnabled(!m.laeuft());
    lyraHinweis->setText(m.lyraHinweis());
}
