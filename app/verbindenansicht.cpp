#include "app/ansicht.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

VerbindenAnsicht::VerbindenAnsicht(Modell& m, QWidget* eltern)
    : QWidget(eltern, Qt::Sheet | Qt::Dialog), p(new Paarung(m, this)) {
    setObjectName(QStringLiteral("verbinden"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Mit dem Dashboard verbinden"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    // The width is fixed; the height follows the texts (see `event`).
    setFixedWidth(breite);
    aufbauen();
    connect(p, &Paarung::geaendert, this, &VerbindenAnsicht::aktualisieren);
    aktualisieren();
}

VerbindenAnsicht::~VerbindenAnsicht() = default;

void VerbindenAnsicht::aufbauen() {
    auto* spalte = new QVBoxLayout(this);
    spalte->setContentsMargins(28, 28, 28, 28);
    spalte->setSpacing(12);
    auto text = [this](const QString& inhalt, int groesse, QFont::Weight gewicht,
                       const QColor& farbe) {
        QLabel* l = schild(groesse, gewicht, farbe, this);
        l->setText(inhalt);
        return l;
    };
    spalte->addWidget(text(QStringLiteral("TORVI FLASH"), 11, QFont::Bold, Farbe::gruen()));
    spalte->addWidget(
        text(QStringLiteral("Mit dem Dashboard verbinden"), 22, QFont::Bold, Farbe::dunkel()));
    spalte->addWidget(text(
        QStringLiteral("Im Browser öffnet sich das Dashboard. Dort anmelden und diesen Code mit "
                       "„Verbinden“ bestätigen. Danach holt Torvi Flash für jede Box selbst einen "
                       "Code, Boxen ohne Beitrittscode erscheinen dann bei deinem Betrieb als "
                       "„nicht zugewiesen“."),
        13, QFont::Normal, Farbe::grau()));
    code = new QLabel(this);
    code->setFont(schrift(34, QFont::Bold, true));
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: 10px; padding: 16px; }")
            .arg(Farbe::dunkel().name(), Farbe::flaeche().name(), Farbe::linie().name()));
    spalte->addWidget(code, 0, Qt::AlignLeft);
    handy = schild(12, QFont::Normal, Farbe::grau(), this);
    spalte->addWidget(handy);
    status = schild(13, QFont::DemiBold, Farbe::dunkel(), this);
    spalte->addWidget(status);
    knoepfeBauen(spalte);
}

void VerbindenAnsicht::knoepfeBauen(QVBoxLayout* spalte) {
    auto* knoepfe = new QHBoxLayout;
    knoepfe->setSpacing(10);
    browser = new QPushButton(QStringLiteral("Im Browser öffnen"), this);
    browser->setFont(schrift(14, QFont::Bold));
    browser->setFixedHeight(38);
    QColor halb = Farbe::gruen();
    halb.setAlphaF(0.5f);
    browser->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: "
                       "8px; } QPushButton:disabled { background: %2; }")
            .arg(Farbe::gruen().name(), halb.name(QColor::HexArgb)));
    connect(browser, &QPushButton::clicked, p, &Paarung::oeffnen);
    zu = new QPushButton(this);
    zu->setFont(schrift(14));
    zu->setFixedHeight(38);
    zu->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid "
                       "%3; border-radius: 8px; padding: 0 18px; }")
            .arg(Farbe::dunkel().name(), Farbe::flaeche().name(), Farbe::linie().name()));
    connect(zu, &QPushButton::clicked, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    knoepfe->addWidget(browser, 1);
    knoepfe->addWidget(zu);
    spalte->addLayout(knoepfe);
}

void VerbindenAnsicht::ueber(const QWidget& fenster) {
    layout()->activate();
    hoeheNachInhalt(*this);
    // A sheet hangs from the window's top edge, centred across it (both
    // measured inside their frames).
    const QRect innen = fenster.window()->geometry();
    setGeometry(innen.x() + (innen.width() - breite) / 2, innen.y() + 24, breite, height());
}

bool VerbindenAnsicht::event(QEvent* e) {
    const bool erledigt = QWidget::event(e);
    if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Show) hoeheNachInhalt(*this);
    return erledigt;
}

void VerbindenAnsicht::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (angefordert) return;
    angefordert = true;
    p->anfordern();
}

void VerbindenAnsicht::closeEvent(QCloseEvent* e) {
    p->schliessen();
    QWidget::closeEvent(e);
}

void VerbindenAnsicht::aktualisieren() {
    code->setText(p->code());
    handy->setVisible(p->adresse().has_value());
    if (p->adresse())
        handy->setText(QStringLiteral("Oder am Handy öffnen: ") +
                       QString(*p->adresse()).remove(QStringLiteral("https://")));
    status->setText(p->status());
    stilSetzen(status, textFarbe(p->statusFarbe()));
    browser->setEnabled(p->adresse().has_value() && !p->fertig());
    zu->setText(p->fertig() ? QStringLiteral("Fertig") : QStringLiteral("Abbrechen"));
}
