#include "app/app.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

QString farbe(const QColor& c) {
    return QStringLiteral("color: %1;").arg(c.name());
}

QFont schrift(int groesse, QFont::Weight gewicht = QFont::Normal, bool fest = false) {
    QFont f = fest ? QFont(QStringLiteral("monospace")) : QFont();
    if (fest) f.setStyleHint(QFont::Monospace);
    f.setPixelSize(groesse);
    f.setWeight(gewicht);
    return f;
}

QLabel* schild(int groesse, QFont::Weight gewicht, const QColor& c, QWidget* eltern,
               bool umbruch = true) {
    auto* l = new QLabel(eltern);
    l->setFont(schrift(groesse, gewicht));
    l->setStyleSheet(farbe(c));
    l->setWordWrap(umbruch);
    l->setTextFormat(Qt::PlainText);
    if (umbruch) {
        // A wrapping text takes the column's width and never asks for more,
        // also when one word of it is wider than the column.
        QSizePolicy politik = l->sizePolicy();
        politik.setHorizontalPolicy(QSizePolicy::Ignored);
        l->setSizePolicy(politik);
    }
    return l;
}

// A borderless, underlined text button.
QPushButton* verweis(const QString& text, int groesse, QFont::Weight gewicht, const QColor& c,
                     QWidget* eltern) {
    auto* k = new QPushButton(text, eltern);
    QFont f = schrift(groesse, gewicht);
    f.setUnderline(true);
    k->setFont(f);
    k->setFlat(true);
    k->setCursor(Qt::PointingHandCursor);
    k->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; padding: 0; background: "
                                    "transparent; } QPushButton:disabled { color: %2; }")
                         .arg(farbe(c), Farbe::linie().name()));
    return k;
}

QString kachelTitel(const QJsonObject& eintrag) {
    for (const char* schluessel : {"kurz", "name"}) {
        const QJsonValue v = eintrag.value(QLatin1String(schluessel));
        if (v.isString()) return v.toString();
    }
    return QStringLiteral("?");
}

QString stil(const QColor& text, const QColor& fuellung, const QString& rand) {
    return QStringLiteral("QPushButton { color: %1; background: %2; border: %3; border-radius: "
                          "8px; }")
        .arg(text.name(), fuellung.name(QColor::HexArgb), rand);
}

} // namespace

struct Hauptansicht::Teile {
    QVBoxLayout* spalte = nullptr;
    QLabel* stand = nullptr;
    QPushButton* neu = nullptr;
    QWidget* verbunden = nullptr;
    QLabel* verbundenText = nullptr;
    QPushButton* trennen = nullptr;
    QPushButton* verbinden = nullptr;
    QWidget* ladeFehler = nullptr;
    QLabel* ladeFehlerText = nullptr;
    QWidget* kachelZeile = nullptr;
    QHBoxLayout* kacheln = nullptr;
    QList<Kachel*> kachelListe;
    QStringList kachelTitel;
    QLabel* leer = nullptr;
    QWidget* sd = nullptr;
    QComboBox* medium = nullptr;
    QLabel* sdHinweis = nullptr;
    QWidget* lyra = nullptr;
    QPushButton* einrichten = nullptr;
    QPushButton* zuruecksetzen = nullptr;
    QLabel* lyraHinweis = nullptr;
    QWidget* wlan = nullptr;
    QLineEdit* wlanName = nullptr;
    QLineEdit* wlanPasswort = nullptr;
    QLabel* wlanHinweis = nullptr;
    QWidget* codeTeil = nullptr;
    Abschnitt* codeAbschnitt = nullptr;
    QLineEdit* code = nullptr;
    QLabel* codeHinweis = nullptr;
    QPushButton* haupt = nullptr;
    QProgressBar* fortschritt = nullptr;
    QLabel* schritt = nullptr;
    QLabel* zeile = nullptr;
    QPlainTextEdit* protokoll = nullptr;
    QStringList gezeigt;
    // The log keeps its newest line in sight until the user scrolls.
    bool folgen = false;
    VerbindenAnsicht* blatt = nullptr;
};

Hauptansicht::Hauptansicht(Modell& modell, QWidget* eltern)
    : QWidget(eltern), m(&modell), t(std::make_unique<Teile>()) {
    setObjectName(QStringLiteral("haupt"));
    aufbauen();
    connect(m, &Modell::geaendert, this, &Hauptansicht::aktualisieren);
    aktualisieren();
}

Hauptansicht::~Hauptansicht() = default;

void Hauptansicht::aufbauen() {
    // Always the light look, whatever the system's setting.
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Farbe::dunkel());
    p.setColor(QPalette::WindowText, Farbe::dunkel());
    p.setColor(QPalette::Button, Farbe::flaeche());
    p.setColor(QPalette::ButtonText, Farbe::dunkel());
    p.setColor(QPalette::Highlight, Farbe::gruen());
    setPalette(p);
    setAutoFillBackground(true);
    setFixedWidth(breite);

    auto* spalte = new QVBoxLayout(this);
    t->spalte = spalte;
    spalte->setContentsMargins(28, 22, 28, 22);
    spalte->setSpacing(14);

    // Header.
    auto* kopf = new QHBoxLayout;
    kopf->setSpacing(8);
    auto* marke = new QVBoxLayout;
    marke->setSpacing(2);
    auto* torvi = schild(11, QFont::Bold, Farbe::gruen(), this, false);
    torvi->setText(QStringLiteral("TORVI EMS"));
    auto* titel = schild(28, QFont::Bold, Farbe::dunkel(), this, false);
    titel->setText(QStringLiteral("Box bespielen"));
    marke->addWidget(torvi);
    marke->addWidget(titel);
    kopf->addLayout(marke);
    kopf->addStretch(1);
    auto* rechts = new QVBoxLayout;
    rechts->setSpacing(2);
    t->stand = schild(11, QFont::Normal, Farbe::grau(), this);
    t->stand->setAlignment(Qt::AlignRight | Qt::AlignTop);
    t->stand->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    t->stand->setMinimumWidth(260);
    rechts->addWidget(t->stand);
    t->neu = verweis(QString(), 11, QFont::DemiBold, Farbe::rot(), this);
    connect(t->neu, &QPushButton::clicked, m, &Modell::erneuern);
    rechts->addWidget(t->neu, 0, Qt::AlignRight);
    t->verbunden = new QWidget(this);
    auto* vz = new QHBoxLayout(t->verbunden);
    vz->setContentsMargins(0, 2, 0, 0);
    vz->setSpacing(8);
    t->verbundenText = schild(11, QFont::DemiBold, Farbe::gruen(), t->verbunden, false);
    t->trennen = verweis(QStringLiteral("trennen"), 11, QFont::Normal, Farbe::grau(), t->verbunden);
    connect(t->trennen, &QPushButton::clicked, m, &Modell::trennen);
    vz->addWidget(t->verbundenText, 0, Qt::AlignVCenter);
    vz->addWidget(t->trennen, 0, Qt::AlignVCenter);
    rechts->addWidget(t->verbunden, 0, Qt::AlignRight);
    t->verbinden = verweis(QStringLiteral("Mit Dashboard verbinden"), 11, QFont::DemiBold,
                           Farbe::gruen(), this);
    t->verbinden->setContentsMargins(0, 2, 0, 0);
    connect(t->verbinden, &QPushButton::clicked, this, [this] { m->setzeVerbindenOffen(true); });
    rechts->addWidget(t->verbinden, 0, Qt::AlignRight);
    kopf->addLayout(rechts);
    spalte->addLayout(kopf);

    // Load error.
    t->ladeFehler = new QWidget(this);
    auto* lf = new QVBoxLayout(t->ladeFehler);
    lf->setContentsMargins(0, 0, 0, 0);
    lf->setSpacing(8);
    t->ladeFehlerText = schild(13, QFont::Normal, Farbe::rot(), t->ladeFehler);
    auto* nochmal = new QPushButton(QStringLiteral("Noch einmal versuchen"), t->ladeFehler);
    nochmal->setFont(schrift(13));
    connect(nochmal, &QPushButton::clicked, m, &Modell::laden);
    lf->addWidget(t->ladeFehlerText);
    lf->addWidget(nochmal, 0, Qt::AlignLeft);
    spalte->addWidget(t->ladeFehler);

    // Devices.
    spalte->addWidget(new Abschnitt(QStringLiteral("1"), QStringLiteral("Gerät wählen"), this));
    t->kachelZeile = new QWidget(this);
    t->kacheln = new QHBoxLayout(t->kachelZeile);
    t->kacheln->setContentsMargins(0, 0, 0, 0);
    t->kacheln->setSpacing(10);
    spalte->addWidget(t->kachelZeile);
    t->leer = schild(13, QFont::Normal, Farbe::grau(), this);
    t->leer->setMinimumHeight(58);
    spalte->addWidget(t->leer);

    // SD card.
    t->sd = new QWidget(this);
    auto* sdSpalte = new QVBoxLayout(t->sd);
    sdSpalte->setContentsMargins(0, 0, 0, 0);
    sdSpalte->setSpacing(14);
    sdSpalte->addWidget(
        new Abschnitt(QStringLiteral("2"), QStringLiteral("SD-Karte einlegen"), t->sd));
    t->medium = new QComboBox(t->sd);
    t->medium->setFont(schrift(13));
    t->medium->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    t->medium->setMinimumContentsLength(10);
    t->medium->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(t->medium, &QComboBox::activated, this, [this](int i) {
        const QVariant kennung = t->medium->itemData(i);
        m->setzeMediumID(kennung.isValid() ? std::optional<QString>(kennung.toString())
                                           : std::nullopt);
    });
    sdSpalte->addWidget(t->medium);
    t->sdHinweis = schild(11, QFont::Normal, Farbe::grau(), t->sd);
    sdSpalte->addWidget(t->sdHinweis);
    spalte->addWidget(t->sd);

    // Lyra.
    t->lyra = new QWidget(this);
    auto* lySpalte = new QVBoxLayout(t->lyra);
    lySpalte->setContentsMargins(0, 0, 0, 0);
    lySpalte->setSpacing(14);
    lySpalte->addWidget(
        new Abschnitt(QStringLiteral("2"), QStringLiteral("Lyra anstecken"), t->lyra));
    auto* segmente = new QWidget(t->lyra);
    segmente->setMaximumWidth(420);
    auto* sz = new QHBoxLayout(segmente);
    sz->setContentsMargins(0, 0, 0, 0);
    sz->setSpacing(0);
    auto* gruppe = new QButtonGroup(segmente);
    t->einrichten = new QPushButton(QStringLiteral("Einrichten"), segmente);
    t->zuruecksetzen = new QPushButton(QStringLiteral("Auf Werkszustand zurücksetzen"), segmente);
    for (QPushButton* k : {t->einrichten, t->zuruecksetzen}) {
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
        sz->addWidget(k);
    }
    connect(t->einrichten, &QPushButton::clicked, this, [this] { m->setzeWerkszustand(false); });
    connect(t->zuruecksetzen, &QPushButton::clicked, this, [this] { m->setzeWerkszustand(true); });
    lySpalte->addWidget(segmente);
    t->lyraHinweis = schild(12, QFont::Normal, Farbe::grau(), t->lyra);
    lySpalte->addWidget(t->lyraHinweis);
    spalte->addWidget(t->lyra);

    // WLAN.
    t->wlan = new QWidget(this);
    auto* wSpalte = new QVBoxLayout(t->wlan);
    wSpalte->setContentsMargins(0, 0, 0, 0);
    wSpalte->setSpacing(14);
    wSpalte->addWidget(
        new Abschnitt(QStringLiteral("3"), QStringLiteral("WLAN für die Box"), t->wlan));
    auto* felder = new QHBoxLayout;
    felder->setSpacing(10);
    t->wlanName = new QLineEdit(t->wlan);
    t->wlanName->setPlaceholderText(QStringLiteral("WLAN-Name"));
    t->wlanPasswort = new QLineEdit(t->wlan);
    t->wlanPasswort->setPlaceholderText(QStringLiteral("WLAN-Passwort"));
    t->wlanPasswort->setEchoMode(QLineEdit::Password);
    for (QLineEdit* f : {t->wlanName, t->wlanPasswort}) {
        f->setFont(schrift(13));
        f->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        felder->addWidget(f, 1);
    }
    connect(t->wlanName, &QLineEdit::textEdited, m, &Modell::setzeWlanName);
    connect(t->wlanPasswort, &QLineEdit::textEdited, m, &Modell::setzeWlanPasswort);
    wSpalte->addLayout(felder);
    t->wlanHinweis = schild(11, QFont::Normal, Farbe::grau(), t->wlan);
    wSpalte->addWidget(t->wlanHinweis);
    spalte->addWidget(t->wlan);

    // Join code.
    t->codeTeil = new QWidget(this);
    auto* cSpalte = new QVBoxLayout(t->codeTeil);
    cSpalte->setContentsMargins(0, 0, 0, 0);
    cSpalte->setSpacing(14);
    t->codeAbschnitt = new Abschnitt(QStringLiteral("3"),
                                     QStringLiteral("Anlage mitgeben (optional)"), t->codeTeil);
    cSpalte->addWidget(t->codeAbschnitt);
    auto* cz = new QHBoxLayout;
    cz->setSpacing(12);
    t->code = new QLineEdit(t->codeTeil);
    t->code->setFont(schrift(15, QFont::Normal, true));
    t->code->setFixedWidth(190);
    connect(t->code, &QLineEdit::textEdited, m, &Modell::setzeCode);
    t->codeHinweis = schild(11, QFont::Normal, Farbe::grau(), t->codeTeil);
    t->codeHinweis->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    cz->addWidget(t->code, 0, Qt::AlignTop);
    cz->addWidget(t->codeHinweis, 1, Qt::AlignTop);
    cSpalte->addLayout(cz);
    spalte->addWidget(t->codeTeil);

    // Main button; Return starts, never cancels.
    t->haupt = new QPushButton(this);
    t->haupt->setObjectName(QStringLiteral("hauptknopf"));
    t->haupt->setFont(schrift(17, QFont::Bold));
    t->haupt->setMinimumHeight(50);
    t->haupt->setCursor(Qt::PointingHandCursor);
    connect(t->haupt, &QPushButton::clicked, this, &Hauptansicht::hauptKnopf);
    spalte->addWidget(t->haupt);
    for (const auto taste : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* kurz = new QShortcut(QKeySequence(taste), this);
        connect(kurz, &QShortcut::activated, this, [this] {
            if (!m->laeuft() && m->kannStarten()) m->start();
        });
    }

    t->fortschritt = new QProgressBar(this);
    t->fortschritt->setTextVisible(false);
    t->fortschritt->setFixedHeight(6);
    t->fortschritt->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; } "
                       "QProgressBar::chunk { background: %2; border-radius: 3px; }")
            .arg(Farbe::linie().name(), Farbe::gruen().name()));
    spalte->addWidget(t->fortschritt);

    auto* status = new QWidget(this);
    status->setMinimumHeight(56);
    auto* st = new QVBoxLayout(status);
    st->setContentsMargins(0, 0, 0, 0);
    st->setSpacing(4);
    t->schritt = schild(14, QFont::Bold, Farbe::dunkel(), status);
    t->zeile = schild(12, QFont::Normal, Farbe::grau(), status);
    t->zeile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    st->addWidget(t->schritt);
    st->addWidget(t->zeile);
    st->addStretch(1);
    spalte->addWidget(status);

    t->protokoll = new QPlainTextEdit(this);
    t->protokoll->setObjectName(QStringLiteral("protokoll"));
    t->protokoll->setReadOnly(true);
    t->protokoll->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    t->protokoll->setFont(schrift(11, QFont::Normal, true));
    t->protokoll->setFixedHeight(66);
    t->protokoll->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    t->protokoll->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 4px; padding: 6px; }")
            .arg(Farbe::flaeche().name(), Farbe::grau().name(), Farbe::linie().name()));
    spalte->addWidget(t->protokoll);
    // Wrapped lines are laid out after they arrive and move the end further.
    QScrollBar* leiste = t->protokoll->verticalScrollBar();
    connect(leiste, &QScrollBar::rangeChanged, this, [this, leiste](int, int bis) {
        if (t->folgen) leiste->setValue(bis);
    });
    connect(leiste, &QScrollBar::actionTriggered, this, [this] { t->folgen = false; });
}

void Hauptansicht::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (gestartet) return;
    gestartet = true;
    if (isWindow()) m->starten();
}

void Hauptansicht::hauptKnopf() {
    if (m->laeuft())
        m->abbrechen();
    else if (m->kannStarten())
        m->start();
}

void Hauptansicht::kachelnAbgleichen() {
    QStringList titel;
    const QList<QJsonObject> geraete = m->geraete();
    for (const QJsonObject& g : geraete)
        titel << kachelTitel(g);
    if (titel != t->kachelTitel) {
        qDeleteAll(t->kachelListe);
        t->kachelListe.clear();
        for (int i = 0; i < titel.size(); ++i) {
            auto* k = new Kachel(
                titel[i], false, [this, i] { m->waehlen(i); }, t->kachelZeile);
            t->kacheln->addWidget(k, 1);
            t->kachelListe << k;
        }
        t->kachelTitel = titel;
    }
    for (int i = 0; i < t->kachelListe.size(); ++i)
        t->kachelListe[i]->setzeAktiv(i == m->geraetIndex());
}

void Hauptansicht::medienAbgleichen() {
    QSignalBlocker sperre(t->medium);
    QStringList soll;
    for (const Medium& md : m->medien())
        soll << md.kennung;
    QStringList ist;
    for (int i = 0; i < t->medium->count(); ++i)
        ist << t->medium->itemData(i).toString();
    if (soll != ist || (soll.isEmpty() && t->medium->count() != 1)) {
        t->medium->clear();
        for (const Medium& md : m->medien())
            t->medium->addItem(md.anzeige, md.kennung);
        if (m->medien().isEmpty()) t->medium->addItem(QString());
    }
    const int i = m->mediumID() ? t->medium->findData(*m->mediumID()) : -1;
    t->medium->setCurrentIndex(m->medien().isEmpty() ? 0 : i);
}

void Hauptansicht::protokollAbgleichen() {
    const QStringList& neu = m->protokoll();
    const qsizetype alt = t->gezeigt.size();
    if (neu.size() == alt && neu == t->gezeigt) return;
    if (neu.size() > alt && neu.mid(0, alt) == t->gezeigt) {
        for (qsizetype i = alt; i < neu.size(); ++i)
            t->protokoll->appendPlainText(neu[i]);
    } else {
        t->protokoll->setPlainText(neu.join(QLatin1Char('\n')));
    }
    t->gezeigt = neu;
    if (!neu.isEmpty() && neu.size() != alt) {
        t->folgen = true;
        QScrollBar* leiste = t->protokoll->verticalScrollBar();
        leiste->setValue(leiste->maximum());
    } else if (neu.isEmpty()) {
        t->folgen = false;
    }
}

void Hauptansicht::aktualisieren() {
    const bool laeuft = m->laeuft();

    t->stand->setText(m->standText());
    const auto neu = m->neueFassung();
    t->neu->setVisible(neu.has_value());
    if (neu) t->neu->setText(QStringLiteral("Neue Fassung %1 — jetzt aktualisieren").arg(*neu));
    t->neu->setEnabled(!laeuft);
    const bool verbunden = m->werkzeugToken().has_value();
    t->verbunden->setVisible(verbunden);
    const QString wer = m->betrieb() ? *m->betrieb() : QStringLiteral("dem Dashboard");
    t->verbundenText->setText(QStringLiteral("Verbunden mit ") + wer);
    t->trennen->setEnabled(!laeuft);
    t->verbinden->setVisible(!verbunden && m->manifest().has_value());
    t->verbinden->setEnabled(!laeuft);

    t->ladeFehler->setVisible(m->ladeFehler().has_value());
    t->ladeFehlerText->setText(m->ladeFehler().value_or(QString()));

    kachelnAbgleichen();
    t->kachelZeile->setVisible(!t->kachelListe.isEmpty());
    t->kachelZeile->setEnabled(!laeuft);
    t->leer->setVisible(t->kachelListe.isEmpty());
    t->leer->setText(m->ladeFehler() ? QString() : QStringLiteral("Geräteliste wird geladen …"));

    const bool sd = m->istSd();
    const auto geraet = m->geraet();
    t->sd->setVisible(sd);
    if (sd) {
        medienAbgleichen();
        t->medium->setEnabled(!laeuft);
        t->sdHinweis->setText(
            m->medien().isEmpty()
                ? QStringLiteral("Keine SD-Karte gefunden. Karte in den Kartenleser stecken, sie "
                                 "erscheint hier von selbst.")
                : QStringLiteral("Alles auf der gewählten Karte wird gelöscht."));
    }
    t->lyra->setVisible(!sd && geraet.has_value());
    if (!sd && geraet) {
        t->einrichten->setChecked(!m->werkszustand());
        t->zuruecksetzen->setChecked(m->werkszustand());
        t->einrichten->setEnabled(!laeuft);
        t->zuruecksetzen->setEnabled(!laeuft);
        QString hinweis;
        if (m->werkszustand())
            hinweis = QStringLiteral(
                "Lyra mit dem USB-C-Kabel an diesen Mac anstecken und eine Minute warten. Das "
                "Werks-Image von Luckfox wird neu aufgespielt (etwa 10 Minuten), alles auf der "
                "Lyra wird gelöscht.");
        else if (const QJsonValue v = geraet->value(QStringLiteral("vorher")); v.isString())
            hinweis =
                v.toString().replace(QStringLiteral("diesen PC"), QStringLiteral("diesen Mac"));
        else
            hinweis = QStringLiteral(
                "Lyra mit dem USB-C-Kabel an diesen Mac anstecken und eine Minute warten.");
        t->lyraHinweis->setText(hinweis);
    }

    const bool wlan = m->brauchtWlan();
    t->wlan->setVisible(wlan);
    if (t->wlanName->text() != m->wlanName()) t->wlanName->setText(m->wlanName());
    if (t->wlanPasswort->text() != m->wlanPasswort()) t->wlanPasswort->setText(m->wlanPasswort());
    t->wlanName->setEnabled(!laeuft);
    t->wlanPasswort->setEnabled(!laeuft);
    const auto wlanFehler = m->wlanFehler();
    t->wlanHinweis->setStyleSheet(farbe(wlanFehler ? Farbe::rot() : Farbe::grau()));
    t->wlanHinweis->setText(wlanFehler.value_or(QStringLiteral(
        "Der Zero hat keine LAN-Buchse. Mit diesem WLAN geht die Box beim ersten Start ins "
        "Internet. Die Daten stehen dafür auf der Karte, die Box nimmt das Passwort nach der "
        "Installation wieder herunter.")));

    t->codeTeil->setVisible(!m->lyraWerks());
    t->codeAbschnitt->setzeNr(wlan ? QStringLiteral("4") : QStringLiteral("3"));
    if (t->code->text() != m->code()) t->code->setText(m->code());
    t->code->setEnabled(!laeuft);
    const CodeHinweis ch = m->codeHinweis();
    t->codeHinweis->setText(ch.text);
    t->codeHinweis->setStyleSheet(farbe(ch.rot ? Farbe::rot() : Farbe::grau()));

    if (laeuft) {
        t->haupt->setText(QStringLiteral("Abbrechen"));
        t->haupt->setEnabled(true);
        t->haupt->setStyleSheet(stil(Farbe::dunkel(), Farbe::flaeche(),
                                     QStringLiteral("1px solid ") + Farbe::linie().name()));
    } else {
        const bool kann = m->kannStarten();
        t->haupt->setText(m->lyraWerks() ? QStringLiteral("Zurücksetzen")
                                         : QStringLiteral("Start"));
        t->haupt->setEnabled(kann);
        QColor blass = Farbe::linie();
        blass.setAlphaF(0.8f);
        t->haupt->setStyleSheet(kann ? stil(Qt::white, Farbe::gruen(), QStringLiteral("none"))
                                     : stil(Farbe::grau(), blass, QStringLiteral("none")));
    }

    const double prozent = m->prozent();
    if (prozent < 0 && laeuft) {
        t->fortschritt->setRange(0, 0);
    } else {
        t->fortschritt->setRange(0, 100);
        t->fortschritt->setValue(prozent < 0 ? 0 : int(qMin(prozent, 100.0)));
    }

    t->schritt->setText(m->schritt());
    t->schritt->setStyleSheet(farbe(m->fehler()     ? Farbe::rot()
                                    : m->ergebnis() ? Farbe::gruen()
                                                    : Farbe::dunkel()));
    if (m->fehler()) {
        t->zeile->setText(*m->fehler());
        t->zeile->setStyleSheet(farbe(Farbe::rot()));
    } else if (m->ergebnis()) {
        t->zeile->setText(m->ergebnis()->text);
        t->zeile->setStyleSheet(farbe(Farbe::dunkel()));
    } else {
        t->zeile->setText(m->text());
        t->zeile->setStyleSheet(farbe(Farbe::grau()));
    }
    t->zeile->setVisible(!t->zeile->text().isEmpty());

    protokollAbgleichen();
    blattAbgleichen();

    // The window follows its content: fixed width, natural height.
    t->spalte->invalidate();
    t->spalte->activate();
    const int hoehe = t->spalte->hasHeightForWidth() ? t->spalte->totalHeightForWidth(breite)
                                                     : t->spalte->totalSizeHint().height();
    setFixedHeight(hoehe);
}

// The sheet lives while the model's flag is set; closing it clears the flag.
void Hauptansicht::blattAbgleichen() {
    if (m->verbindenOffen() && !t->blatt) {
        t->blatt = new VerbindenAnsicht(*m, this);
        t->blatt->setAttribute(Qt::WA_DeleteOnClose);
        connect(t->blatt, &QObject::destroyed, this, [this] { t->blatt = nullptr; });
        t->blatt->show();
    } else if (!m->verbindenOffen() && t->blatt) {
        t->blatt->close();
    }
}
