#include "app/ansicht.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

Hauptansicht::Hauptansicht(Modell& modell, QWidget* eltern) : QWidget(eltern), m(&modell) {
    setObjectName(QStringLiteral("haupt"));
    hellMachen();
    setFixedWidth(breite);
    auto* spalte = new QVBoxLayout(this);
    spalte->setContentsMargins(28, 22, 28, 22);
    spalte->setSpacing(14);
    kopf = std::make_unique<KopfBereich>(modell, this, spalte);
    auswahl = std::make_unique<AuswahlBereich>(modell, this, spalte);
    eingaben = std::make_unique<EingabeBereich>(modell, this, spalte);
    verlauf = std::make_unique<VerlaufBereich>(modell, this, spalte);
    connect(m, &Modell::geaendert, this, &Hauptansicht::aktualisieren);
    aktualisieren();
}

Hauptansicht::~Hauptansicht() = default;

// Always the light look, whatever the system's setting; disabled controls
// draw their text grey, so that a locked window looks locked.
void Hauptansicht::hellMachen() {
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Farbe::dunkel());
    p.setColor(QPalette::WindowText, Farbe::dunkel());
    p.setColor(QPalette::Button, Farbe::flaeche());
    p.setColor(QPalette::ButtonText, Farbe::dunkel());
    p.setColor(QPalette::Highlight, Farbe::gruen());
    for (const auto rolle : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, rolle, Farbe::grau());
    p.setColor(QPalette::Disabled, QPalette::Base, Farbe::flaeche());
    setPalette(p);
    setAutoFillBackground(true);
}

bool Hauptansicht::event(QEvent* e) {
    const bool erledigt = QWidget::event(e);
    // The layout has just settled (texts wrapped, parts shown or hidden):
    // only now does the column know the height it needs.
    if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Show) hoeheNachInhalt(*this);
    return erledigt;
}

void Hauptansicht::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    if (gestartet) return;
    gestartet = true;
    // The model starts its timer and the device list once the first frame
    // is on screen, so that nothing delays it.
    if (isWindow()) QTimer::singleShot(0, m.data(), &Modell::starten);
}

void Hauptansicht::aktualisieren() {
    kopf->zeigen(*m);
    auswahl->zeigen(*m);
    eingaben->zeigen(*m);
    verlauf->zeigen(*m);
    blattAbgleichen();
}

// The sheet lives while the model's flag is set; closing it clears the flag.
void Hauptansicht::blattAbgleichen() {
    if (m->verbindenOffen() && !blatt) {
        blatt = new VerbindenAnsicht(*m, this);
        blatt->setAttribute(Qt::WA_DeleteOnClose);
        blatt->ueber(*this);
        blatt->show();
    } else if (!m->verbindenOffen() && blatt) {
        blatt->close();
    }
}
