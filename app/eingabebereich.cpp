#include "app/ansicht.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Puts the model's text into a field without disturbing the cursor of one
// that already shows it.
void abgleichen(QLineEdit* feld, const QString& text) {
    if (feld->text() != text) feld->setText(text);
}

} // namespace

EingabeBereich::EingabeBereich(Modell& m, QWidget* fenster, QVBoxLayout* spalte) {
    wlanBauen(m, fenster, spalte);
    codeBauen(m, fenster, spalte);
}

void EingabeBereich::wlanBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte) {
    wlan = new QWidget(fenster);
    QVBoxLayout* l = stapel(wlan, 14);
    l->addWidget(new Abschnitt(QStringLiteral("3"), QStringLiteral("WLAN für die Box"), wlan));
    auto* felder = new QHBoxLayout;
    felder->setSpacing(10);
    wlanName = new QLineEdit(wlan);
    wlanName->setPlaceholderText(QStringLiteral("WLAN-Name"));
    wlanPasswort = new QLineEdit(wlan);
    wlanPasswort->setPlaceholderText(QStringLiteral("WLAN-Passwort"));
    wlanPasswort->setEchoMode(QLineEdit::Password);
    for (QLineEdit* f : {wlanName, wlanPasswort}) {
        f->setFont(schrift(13));
        f->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        felder->addWidget(f, 1);
    }
    QObject::connect(wlanName, &QLineEdit::textEdited, &m, &Modell::setzeWlanName);
    QObject::connect(wlanPasswort, &QLineEdit::textEdited, &m, &Modell::setzeWlanPasswort);
    l->addLayout(felder);
    wlanHinweis = new Wechselschild(11, Farbe::grau(), wlan);
    l->addWidget(wlanHinweis);
    spalte->addWidget(wlan);
}

void EingabeBereich::codeBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte) {
    codeTeil = new QWidget(fenster);
    QVBoxLayout* l = stapel(codeTeil, 14);
    codeAbschnitt =
        new Abschnitt(QStringLiteral("3"), QStringLiteral("Anlage mitgeben (optional)"), codeTeil);
    l->addWidget(codeAbschnitt);
    auto* zeile = new QHBoxLayout;
    zeile->setSpacing(12);
    code = new QLineEdit(codeTeil);
    code->setObjectName(QStringLiteral("code"));
    code->setFont(schrift(15, QFont::Normal, true));
    code->setFixedWidth(190);
    QObject::connect(code, &QLineEdit::textEdited, &m, &Modell::setzeCode);
    codeHinweis = new Wechselschild(11, Farbe::grau(), codeTeil);
    zeile->addWidget(code, 0, Qt::AlignTop);
    zeile->addWidget(codeHinweis, 1, Qt::AlignTop);
    l->addLayout(zeile);
    spalte->addWidget(codeTeil);
}

void EingabeBereich::zeigen(const Modell& m) {
    const bool laeuft = m.laeuft();
    const bool mitWlan = m.brauchtWlan();
    wlan->setVisible(mitWlan);
    abgleichen(wlanName, m.wlanName());
    abgleichen(wlanPasswort, m.wlanPasswort());
    wlanName->setEnabled(!laeuft);
    wlanPasswort->setEnabled(!laeuft);
    const Hinweis w = m.wlanHinweis();
    stilSetzen(wlanHinweis, textFarbe(w.rot ? Farbe::rot() : Farbe::grau()));
    wlanHinweis->setText(w.text);
    wlanHinweis->setzeMoegliche(m.wlanHinweise());

    codeTeil->setVisible(!m.lyraWerks());
    codeAbschnitt->setzeNr(mitWlan ? QStringLiteral("4") : QStringLiteral("3"));
    abgleichen(code, m.code());
    code->setEnabled(!laeuft);
    const Hinweis c = m.codeHinweis();
    codeHinweis->setText(c.text);
    codeHinweis->setzeMoegliche(m.codeHinweise());
    stilSetzen(codeHinweis, textFarbe(c.rot ? Farbe::rot() : Farbe::grau()));
}
