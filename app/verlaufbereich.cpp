#include "app/ansicht.h"

#include <QAbstractAnimation>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

QString knopfStil(const QColor& text, const QColor& fuellung, const QString& rand) {
    return QStringLiteral("QPushButton { color: %1; background: %2; border: %3; border-radius: "
                          "8px; }")
        .arg(text.name(), fuellung.name(QColor::HexArgb), rand);
}

} // namespace

VerlaufBereich::VerlaufBereich(Modell& m, QWidget* fenster, QVBoxLayout* spalte) {
    knopfBauen(m, fenster, spalte);
    fortschritt = new QProgressBar(fenster);
    fortschritt->setTextVisible(false);
    fortschritt->setFixedHeight(6);
    fortschritt->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; } "
                       "QProgressBar::chunk { background: %2; border-radius: 3px; }")
            .arg(Farbe::linie().name(), Farbe::gruen().name()));
    spalte->addWidget(fortschritt);
    statusBauen(fenster, spalte);
    protokollBauen(fenster, spalte);
}

void VerlaufBereich::knopfBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte) {
    haupt = new QPushButton(fenster);
    haupt->setObjectName(QStringLiteral("hauptknopf"));
    haupt->setFont(schrift(17, QFont::Bold));
    haupt->setMinimumHeight(50);
    haupt->setCursor(Qt::PointingHandCursor);
    QObject::connect(haupt, &QPushButton::clicked, &m, [&m] {
        if (m.laeuft())
            m.abbrechen();
        else if (m.kannStarten())
            m.start();
    });
    spalte->addWidget(haupt);
    // Return starts, never cancels.
    for (const auto taste : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* kurz = new QShortcut(QKeySequence(taste), fenster);
        QObject::connect(kurz, &QShortcut::activated, &m, [&m] {
            if (!m.laeuft() && m.kannStarten()) m.start();
        });
    }
}

void VerlaufBereich::statusBauen(QWidget* fenster, QVBoxLayout* spalte) {
    auto* status = new QWidget(fenster);
    status->setMinimumHeight(56);
    QVBoxLayout* l = stapel(status, 4);
    schritt = schild(14, QFont::Bold, Farbe::dunkel(), status);
    zeile = schild(12, QFont::Normal, Farbe::grau(), status);
    zeile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    karten = new QWidget(status);
    stapel(karten, 2);
    karten->hide();
    l->addWidget(schritt);
    l->addWidget(zeile);
    l->addWidget(karten);
    l->addStretch(1);
    spalte->addWidget(status);
}

void VerlaufBereich::protokollBauen(QWidget* fenster, QVBoxLayout* spalte) {
    protokoll = new QPlainTextEdit(fenster);
    protokoll->setObjectName(QStringLiteral("protokoll"));
    protokoll->setReadOnly(true);
    protokoll->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    protokoll->setFont(schrift(11, QFont::Normal, true));
    protokoll->setFixedHeight(66);
    protokoll->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    protokoll->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 4px; padding: 6px; }")
            .arg(Farbe::flaeche().name(), Farbe::grau().name(), Farbe::linie().name()));
    spalte->addWidget(protokoll);
    // Wrapped lines are laid out after they arrive and move the end further.
    QScrollBar* leiste = protokoll->verticalScrollBar();
    QObject::connect(leiste, &QScrollBar::rangeChanged, protokoll, [this, leiste](int, int bis) {
        if (folgen) leiste->setValue(bis);
    });
    QObject::connect(leiste, &QScrollBar::actionTriggered, protokoll, [this] { folgen = false; });
}

void VerlaufBereich::zeigen(const Modell& m) {
    knopfZeigen(m);
    const double prozent = m.prozent();
    if (prozent < 0 && m.laeuft()) {
        fortschritt->setRange(0, 0);
    } else {
        const bool warBeschaeftigt = fortschritt->maximum() == 0;
        fortschritt->setRange(0, 100);
        fortschritt->setValue(prozent < 0 ? 0 : int(qMin(prozent, 100.0)));
        if (warBeschaeftigt) beschaeftigungBeenden();
    }
    statusZeigen(m);
    protokollZeigen(m);
}

// The style stops the moving bar's animation only when it draws a filled
// part; an empty bar never does, and the animation would wake the idle app
// at its frame rate. Deleting it takes it out of the style, which starts a
// new one the next time the bar moves.
void VerlaufBereich::beschaeftigungBeenden() {
    qDeleteAll(fortschritt->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly));
}

void VerlaufBereich::knopfZeigen(const Modell& m) {
    if (m.laeuft()) {
        haupt->setText(QStringLiteral("Abbrechen"));
        haupt->setEnabled(true);
        stilSetzen(haupt, knopfStil(Farbe::dunkel(), Farbe::flaeche(),
                                    QStringLiteral("1px solid ") + Farbe::linie().name()));
        return;
    }
    const bool kann = m.kannStarten();
    haupt->setText(m.lyraWerks() ? QStringLiteral("Zurücksetzen") : QStringLiteral("Start"));
    haupt->setEnabled(kann);
    QColor blass = Farbe::linie();
    blass.setAlphaF(0.8f);
    stilSetzen(haupt, kann ? knopfStil(Qt::white, Farbe::gruen(), QStringLiteral("none"))
                           : knopfStil(Farbe::grau(), blass, QStringLiteral("none")));
}

void VerlaufBereich::statusZeigen(const Modell& m) {
    schritt->setText(m.schritt());
    stilSetzen(schritt, textFarbe(m.fehler()     ? Farbe::rot()
                                  : m.ergebnis() ? Farbe::gruen()
                                                 : Farbe::dunkel()));
    if (m.fehler()) {
        zeile->setText(*m.fehler());
        stilSetzen(zeile, textFarbe(Farbe::rot()));
    } else if (m.ergebnis()) {
        zeile->setText(m.ergebnis()->text);
        stilSetzen(zeile, textFarbe(Farbe::dunkel()));
    } else {
        zeile->setText(m.text());
        stilSetzen(zeile, textFarbe(Farbe::grau()));
    }
    zeile->setVisible(!zeile->text().isEmpty());
    kartenZeigen(m);
}

// Each card with its verdict: green when proven, red with its sentence when not.
void VerlaufBereich::kartenZeigen(const Modell& m) {
    if (m.karten() == kartenGezeigt) return;
    kartenGezeigt = m.karten();
    qDeleteAll(karten->findChildren<QLabel*>(Qt::FindDirectChildrenOnly));
    for (const Kartenausgang& k : kartenGezeigt) {
        QLabel* l = schild(12, QFont::Normal, k.fertig ? Farbe::gruen() : Farbe::rot(), karten);
        l->setObjectName(QStringLiteral("kartenausgang"));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setText(k.disk + QStringLiteral(": ") + (k.fertig ? k.fertig->text : k.fehler));
        karten->layout()->addWidget(l);
    }
    karten->setVisible(!kartenGezeigt.isEmpty());
}

void VerlaufBereich::protokollZeigen(const Modell& m) {
    const QStringList& neu = m.protokoll();
    const qsizetype alt = gezeigt.size();
    if (neu.size() == alt && neu == gezeigt) return;
    // New lines of the same job are appended; anything else is drawn anew.
    if (neu.size() > alt && neu.mid(0, alt) == gezeigt) {
        for (qsizetype i = alt; i < neu.size(); ++i)
            protokoll->appendPlainText(neu[i]);
    } else {
        protokoll->setPlainText(neu.join(QLatin1Char('\n')));
    }
    gezeigt = neu;
    if (!neu.isEmpty() && neu.size() != alt) {
        folgen = true;
        QScrollBar* leiste = protokoll->verticalScrollBar();
        leiste->setValue(leiste->maximum());
    } else if (neu.isEmpty()) {
        folgen = false;
    }
}
