#include "app/app.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

QFont schrift(int groesse, QFont::Weight gewicht = QFont::Normal) {
    QFont f;
    f.setPixelSize(groesse);
    f.setWeight(gewicht);
    return f;
}

QLabel* schild(const QString& text, int groesse, QFont::Weight gewicht, const QColor& farbe,
               QWidget* eltern) {
    auto* l = new QLabel(text, eltern);
    l->setFont(schrift(groesse, gewicht));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(farbe.name()));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

VerbindenAnsicht::VerbindenAnsicht(Modell& m, QWidget* eltern)
    : QWidget(eltern, Qt::Sheet | Qt::Dialog), p(new Paarung(m, this)) {
    setObjectName(QStringLiteral("verbinden"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Mit dem Dashboard verbinden"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    setFixedWidth(460);

    auto* spalte = new QVBoxLayout(this);
    spalte->setContentsMargins(28, 28, 28, 28);
    spalte->setSpacing(12);
    spalte->setSizeConstraint(QLayout::SetFixedSize);
    spalte->addWidget(schild(QStringLiteral("TORVI FLASH"), 11, QFont::Bold, Farbe::gruen(), this));
    spalte->addWidget(schild(QStringLiteral("Mit dem Dashboard verbinden"), 22, QFont::Bold,
                             Farbe::dunkel(), this));
    spalte->addWidget(schild(
        QStringLiteral("Im Browser öffnet sich das Dashboard. Dort anmelden und diesen Code mit "
                       "„Verbinden“ bestätigen. Danach holt Torvi Flash für jede Box selbst einen "
                       "Code, Boxen ohne Beitrittscode erscheinen dann bei deinem Betrieb als "
                       "„nicht zugewiesen“."),
        13, QFont::Normal, Farbe::grau(), this));
    code = new QLabel(this);
    QFont fest(QStringLiteral("monospace"));
    fest.setStyleHint(QFont::Monospace);
    fest.setPixelSize(34);
    fest.setBold(true);
    code->setFont(fest);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: 10px; padding: 16px; }")
            .arg(Farbe::dunkel().name(), Farbe::flaeche().name(), Farbe::linie().name()));
    spalte->addWidget(code, 0, Qt::AlignLeft);
    handy = schild(QString(), 12, QFont::Normal, Farbe::grau(), this);
    spalte->addWidget(handy);
    status = schild(QString(), 13, QFont::DemiBold, Farbe::dunkel(), this);
    spalte->addWidget(status);

    auto* knoepfe = new QHBoxLayout;
    knoepfe->setSpacing(10);
    browser = new QPushButton(QStringLiteral("Im Browser öffnen"), this);
    browser->setFont(schrift(14, QFont::Bold));
    browser->setFixedHeight(38);
    browser->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: "
                       "8px; } QPushButton:disabled { background: %2; }")
            .arg(Farbe::gruen().name(),
                 QColor(Farbe::gruen().red(), Farbe::gruen().green(), Farbe::gruen().blue(), 128)
                     .name(QColor::HexArgb)));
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

    connect(p, &Paarung::geaendert, this, &VerbindenAnsicht::aktualisieren);
    aktualisieren();
}

VerbindenAnsicht::~VerbindenAnsicht() = default;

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
    const QColor farbe = p->statusFarbe() == Paarung::Farbe::rot     ? Farbe::rot()
                         : p->statusFarbe() == Paarung::Farbe::gruen ? Farbe::gruen()
                                                                     : Farbe::dunkel();
    status->setStyleSheet(QStringLiteral("color: %1;").arg(farbe.name()));
    browser->setEnabled(p->adresse().has_value() && !p->fertig());
    zu->setText(p->fertig() ? QStringLiteral("Fertig") : QStringLiteral("Abbrechen"));
}
