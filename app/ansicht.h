#pragma once

// The window's widgets, private to this folder: the main window with its
// parts (Bereich), the tile, the numbered heading and the pairing sheet.
// Window tests include it; nothing outside the app does.

#include "app/app.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QBoxLayout;
class QPushButton;
class QVBoxLayout;

// ---- building blocks ----

// The system font at `groesse` pixels; `fest` picks the system's monospaced one.
QFont schrift(int groesse, QFont::Weight gewicht = QFont::Normal, bool fest = false);
// A plain-text label in the palette colour `farbe`; a wrapping one takes the
// width it is given and never asks for more.
QLabel* schild(int groesse, QFont::Weight gewicht, const QColor& farbe, QWidget* eltern,
               bool umbruch = true);
// Gives `l` the look `schild` gives a new label; returns it.
QLabel* schildEinrichten(QLabel* l, int groesse, QFont::Weight gewicht, const QColor& farbe,
                         bool umbruch = true);
// The style sheet line that colours a label's text.
QString textFarbe(const QColor& farbe);
// Gives `w` the style sheet `blatt` unless it has it already: each new sheet
// costs a restyle and a new layout.
void stilSetzen(QWidget* w, const QString& blatt);
// A borderless, underlined text button.
QPushButton* verweis(const QString& text, int groesse, QFont::Weight gewicht, const QColor& farbe,
                     QWidget* eltern);
// A widget without margins that stacks its children with `abstand` between them.
QVBoxLayout* stapel(QWidget* w, int abstand);
// Gives a window of fixed width the height its content needs at that width.
// Called once its layout has settled, so that no text is squeezed.
void hoeheNachInhalt(QWidget& fenster);

// A one-line label that cuts its text with "…" where its width ends, so
// that a long name never widens the window nor is cut off mid-word. Its
// text stays whole; the whole text is its tooltip while it is cut.
class Zeilenschild : public QLabel {
    Q_OBJECT
  public:
    Zeilenschild(int groesse, QFont::Weight gewicht, const QColor& farbe, QWidget* eltern);
    void setzeText(const QString& text);
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    QString gezeigt() const; // the text as drawn at the current width
    void tippAbgleichen();
};

// A wrapping label as high as the tallest of the texts it shows in turn
// (`setzeMoegliche`), so that the window keeps its height while they change
// under the user's typing. Its text stands at the top.
class Wechselschild : public QLabel {
    Q_OBJECT
  public:
    Wechselschild(int groesse, const QColor& farbe, QWidget* eltern);
    void setzeMoegliche(const QStringList& texte);
    int heightForWidth(int breite) const override;

  private:
    QStringList moegliche;
    mutable int gemessenFuer = -1; // the width the tallest was measured at
    mutable int hoechste = 0;
};

// A selectable tile: clickable over its whole rectangle; drawn faded while
// it is disabled.
class Kachel : public QAbstractButton {
    Q_OBJECT
  public:
    Kachel(const QString& titel, bool aktiv, std::function<void()> tun, QWidget* eltern = nullptr);
    bool aktiv() const { return aktiv_; }
    void setzeAktiv(bool wert);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int breite) const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    bool aktiv_;
};

// A numbered section heading; `Abschnitt` names nothing else.
class Abschnitt : public QWidget {
    Q_OBJECT
  public:
    Abschnitt(const QString& nr, const QString& titel, QWidget* eltern = nullptr);
    void setzeNr(const QString& nr);
    QString nr() const;
    QString titel() const;

  private:
    QLabel* nr_;
    QLabel* titel_;
};

// The card list: a drop-down of the cards present. With one card allowed a
// choice picks it; where several may be chosen each entry has a check box
// that a click toggles, the list staying open, and the closed list names
// all chosen cards. The click that opens the list chooses nothing.
class Kartenliste : public QComboBox {
    Q_OBJECT
  public:
    Kartenliste(Modell& m, QWidget* eltern = nullptr);
    void zeigen(const Modell& m);
    bool mehrfach() const { return mehrfach_; }

  protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

  private:
    void eintraegeAbgleichen(const Modell& m);
    void umschalten(int zeile);

    QPointer<Modell> m;
    bool mehrfach_ = false;
    // The list was opened by a press whose release is still to come, at
    // `druckOrt` (global).
    bool oeffnenderDruck = false;
    QPoint druckOrt;
    QString auswahlText;
    class QAbstractItemDelegate* einfach = nullptr;
    class QAbstractItemDelegate* haken = nullptr;
};

// The pairing sheet over the main window: draws its `Paarung`.
class VerbindenAnsicht : public QWidget {
    Q_OBJECT
  public:
    static constexpr int breite = 460;
    explicit VerbindenAnsicht(Modell& m, QWidget* eltern = nullptr);
    ~VerbindenAnsicht() override;
    Paarung& paarung() const { return *p; }
    // Places the sheet centred over `fenster`, below its top edge.
    void ueber(const QWidget& fenster);

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;

  private:
    void aufbauen();
    void knoepfeBauen(QVBoxLayout* spalte);
    void aktualisieren();

    Paarung* p;
    QLabel* code = nullptr;
    QLabel* handy = nullptr;
    QLabel* status = nullptr;
    QPushButton* browser = nullptr;
    QPushButton* zu = nullptr;
    bool angefordert = false;
};

// ---- the main window's parts, top to bottom ----
// Each adds its widgets to the window's column and shows the model in them.

// Brand and title on the left; version line, update and connection links on the right.
class KopfBereich {
  public:
    KopfBereich(Modell& m, QWidget* fenster, QVBoxLayout* spalte);
    void zeigen(const Modell& m);

  private:
    QWidget* markeBauen(QWidget* fenster);
    QLayout* rechtsBauen(Modell& m, QWidget* fenster);

    QLabel* fassung = nullptr;
    QPushButton* neu = nullptr;
    QWidget* verbunden = nullptr;
    Zeilenschild* verbundenText = nullptr;
    QPushButton* trennen = nullptr;
    QPushButton* verbinden = nullptr;
};

// The load error, the device tiles (1) and what the chosen device needs
// plugged in (2): an SD card, a Lyra, or the sentence for an unknown kind.
class AuswahlBereich {
  public:
    AuswahlBereich(Modell& m, QWidget* fenster, QVBoxLayout* spalte);
    void zeigen(Modell& m); // the tiles it makes call the model

  private:
    void ladeFehlerBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte);
    void kachelnBauen(QWidget* fenster, QVBoxLayout* spalte);
    void sdBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte);
    void lyraBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte);
    void kachelnZeigen(Modell& m);
    void sdZeigen(const Modell& m);
    void lyraZeigen(const Modell& m);

    QWidget* ladeFehler = nullptr;
    QLabel* ladeFehlerText = nullptr;
    QWidget* kachelZeile = nullptr;
    QBoxLayout* kacheln = nullptr;
    QList<Kachel*> kachelListe;
    QStringList kachelTitel;
    QLabel* leer = nullptr;
    QWidget* sd = nullptr;
    Kartenliste* medium = nullptr;
    QLabel* sdHinweis = nullptr;
    QWidget* lyra = nullptr;
    QPushButton* einrichten = nullptr;
    QPushButton* zuruecksetzen = nullptr;
    QLabel* lyraHinweis = nullptr;
    QLabel* unbekannt = nullptr;
};

// WLAN credentials (3) and the join code (3 or 4).
class EingabeBereich {
  public:
    EingabeBereich(Modell& m, QWidget* fenster, QVBoxLayout* spalte);
    void zeigen(const Modell& m);

  private:
    void wlanBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte);
    void codeBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte);

    QWidget* wlan = nullptr;
    class QLineEdit* wlanName = nullptr;
    class QLineEdit* wlanPasswort = nullptr;
    Wechselschild* wlanHinweis = nullptr;
    QWidget* codeTeil = nullptr;
    Abschnitt* codeAbschnitt = nullptr;
    class QLineEdit* code = nullptr;
    Wechselschild* codeHinweis = nullptr;
};

// The main button, the progress bar, the status and the log.
class VerlaufBereich {
  public:
    VerlaufBereich(Modell& m, QWidget* fenster, QVBoxLayout* spalte);
    void zeigen(const Modell& m);

  private:
    void knopfBauen(Modell& m, QWidget* fenster, QVBoxLayout* spalte);
    void statusBauen(QWidget* fenster, QVBoxLayout* spalte);
    void protokollBauen(QWidget* fenster, QVBoxLayout* spalte);
    void beschaeftigungBeenden();
    void knopfZeigen(const Modell& m);
    void statusZeigen(const Modell& m);
    void kartenZeigen(const Modell& m);
    void protokollZeigen(const Modell& m);

    QPushButton* haupt = nullptr;
    class QProgressBar* fortschritt = nullptr;
    QLabel* schritt = nullptr;
    QLabel* zeile = nullptr;
    QWidget* karten = nullptr; // one line per card of a job with several
    QList<Kartenausgang> kartenGezeigt;
    class QPlainTextEdit* protokoll = nullptr;
    QStringList gezeigt;
    // The log keeps its newest line in sight until the user scrolls.
    bool folgen = false;
};

// The main window's content: draws the model, writes only through its bound
// controls and the model's actions.
class Hauptansicht : public QWidget {
    Q_OBJECT
  public:
    static constexpr int breite = 620;
    explicit Hauptansicht(Modell& m, QWidget* eltern = nullptr);
    ~Hauptansicht() override;
    Modell& modell() const { return *m; }
    // Shown, the window draws its model without starting it (the self-test).
    void ohneStart() { gestartet = true; }

  protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

  private:
    void hellMachen();
    void aktualisieren();
    void blattAbgleichen();

    QPointer<Modell> m;
    bool gestartet = false;
    std::unique_ptr<KopfBereich> kopf;
    std::unique_ptr<AuswahlBereich> auswahl;
    std::unique_ptr<EingabeBereich> eingaben;
    std::unique_ptr<VerlaufBereich> verlauf;
    QPointer<VerbindenAnsicht> blatt;
};
