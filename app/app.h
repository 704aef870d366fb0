#pragma once

// The desktop app's state and actions: the model behind the main window and
// the controller behind the dashboard pairing sheet. Both run on the GUI
// thread; network calls, card scans and jobs run elsewhere and hand their
// results back.

#include "auftrag/auftrag.h"
#include "dashboard/dashboard.h"
#include "download/download.h"
#include "sdcard/sdcard.h"

#include <QAbstractButton>
#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// A confirmation question: the first button confirms, anything else cancels.
struct Frage {
    QString nachricht;
    QString info;
    QStringList knoepfe;

    bool operator==(const Frage&) const = default;
};

// Asks `frage` and returns the index of the button pressed (-1: closed).
using Fragesteller = std::function<int(const Frage&)>;

// A modal warning box on top of the active window.
int fensterFrage(const Frage& frage);

// The hint under the join-code field.
struct CodeHinweis {
    QString text;
    bool rot = false;

    bool operator==(const CodeHinweis&) const = default;
};

namespace App {

// The desktop app: one window over one model; returns when it is closed.
int starten(int argc, char** argv);
// What the self-test says: its one line and its exit code.
struct Selbsttest {
    QString zeile;
    int code = 0;
};
// Renders the window off screen, in the state the environment chooses, into
// the PNG `ziel`.
Selbsttest selbsttest(int argc, char** argv, const QString& ziel);

// The company for a sentence; "deinem Betrieb" when none is known. A stored
// connection keeps a missing name as "", which counts as none here.
QString betriebName(const std::optional<QString>& betrieb);

} // namespace App

class Modell : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QJsonObject> manifest READ manifest NOTIFY manifestGeaendert)
    Q_PROPERTY(QString basis READ basis NOTIFY basisGeaendert)
    Q_PROPERTY(std::optional<QString> ladeFehler READ ladeFehler NOTIFY ladeFehlerGeaendert)
    Q_PROPERTY(int geraetIndex READ geraetIndex NOTIFY geraetIndexGeaendert)
    Q_PROPERTY(QList<Medium> medien READ medien NOTIFY medienGeaendert)
    Q_PROPERTY(
        std::optional<QString> mediumID READ mediumID WRITE setzeMediumID NOTIFY mediumIDGeaendert)
    Q_PROPERTY(QString code READ code WRITE setzeCode NOTIFY codeGeaendert)
    Q_PROPERTY(
        bool werkszustand READ werkszustand WRITE setzeWerkszustand NOTIFY werkszustandGeaendert)
    Q_PROPERTY(QString wlanName READ wlanName WRITE setzeWlanName NOTIFY wlanNameGeaendert)
    Q_PROPERTY(
        QString wlanPasswort READ wlanPasswort WRITE setzeWlanPasswort NOTIFY wlanPasswortGeaendert)
    Q_PROPERTY(bool laeuft READ laeuft NOTIFY laeuftGeaendert)
    Q_PROPERTY(QString schritt READ schritt NOTIFY schrittGeaendert)
    Q_PROPERTY(QString text READ text NOTIFY textGeaendert)
    Q_PROPERTY(double prozent READ prozent NOTIFY prozentGeaendert)
    Q_PROPERTY(std::optional<Ergebnis> ergebnis READ ergebnis NOTIFY ergebnisGeaendert)
    Q_PROPERTY(std::optional<QString> fehler READ fehler NOTIFY fehlerGeaendert)
    Q_PROPERTY(QStringList protokoll READ protokoll NOTIFY protokollGeaendert)
    Q_PROPERTY(std::optional<QString> werkzeugToken READ werkzeugToken WRITE setzeWerkzeugToken
                   NOTIFY werkzeugTokenGeaendert)
    Q_PROPERTY(
        std::optional<QString> betrieb READ betrieb WRITE setzeBetrieb NOTIFY betriebGeaendert)
    Q_PROPERTY(bool verbindenOffen READ verbindenOffen WRITE setzeVerbindenOffen NOTIFY
                   verbindenOffenGeaendert)

  public:
    // Test mode (the disks of the test image count as cards) when
    // TORVIFLASH_VIRTUELL is exactly "1".
    static bool virtuellVorgabe();

    explicit Modell(bool auchVirtuell = virtuellVorgabe(), QObject* eltern = nullptr);
    ~Modell() override;

    // ---- observable properties ----
    const std::optional<QJsonObject>& manifest() const { return manifest_; }
    const QString& basis() const { return basis_; }
    const std::optional<QString>& ladeFehler() const { return ladeFehler_; }
    int geraetIndex() const { return geraetIndex_; }
    const QList<Medium>& medien() const { return medien_; }
    const std::optional<QString>& mediumID() const { return mediumID_; }
    const QString& code() const { return code_; }
    bool werkszustand() const { return werkszustand_; }
    const QString& wlanName() const { return wlanName_; }
    const QString& wlanPasswort() const { return wlanPasswort_; }
    bool laeuft() const { return laeuft_; }
    const QString& schritt() const { return schritt_; }
    const QString& text() const { return text_; }
    double prozent() const { return prozent_; }
    const std::optional<Ergebnis>& ergebnis() const { return ergebnis_; }
    const std::optional<QString>& fehler() const { return fehler_; }
    const QStringList& protokoll() const { return protokoll_; }
    const std::optional<QString>& werkzeugToken() const { return werkzeugToken_; }
    const std::optional<QString>& betrieb() const { return betrieb_; }
    bool verbindenOffen() const { return verbindenOffen_; }

    // Written by the window's controls and the pairing sheet.
    void setzeMediumID(const std::optional<QString>& wert);
    void setzeCode(const QString& wert);
    void setzeWerkszustand(bool wert);
    void setzeWlanName(const QString& wert); // also stored for the next start
    void setzeWlanPasswort(const QString& wert);
    void setzeWerkzeugToken(const std::optional<QString>& wert);
    void setzeBetrieb(const std::optional<QString>& wert);
    void setzeVerbindenOffen(bool wert);

    // ---- derived values, computed on every read ----
    QList<QJsonObject> geraete() const;
    std::optional<QJsonObject> geraet() const;
    bool istSd() const;
    bool brauchtWlan() const;
    std::optional<QString> wlanFehler() const;
    std::optional<Medium> medium() const;
    QString standText() const;
    std::optional<QString> neueFassung() const;
    bool codeOk() const;
    bool lyraWerks() const;
    bool codeReicht() const;
    CodeHinweis codeHinweis() const;
    bool kannStarten() const;

    // ---- actions (main thread) ----
    void starten();
    void laden();
    void medienSuchen();
    void waehlen(int index);
    void start();
    void abbrechen();
    void erneuern();
    void verbindungPruefen();
    void trennen();

    // What a finished load applies: the list and its address, then a card
    // scan. The self-test sets its list through this too.
    void listeUebernehmen(const Kern::Geraeteliste& liste);

    // ---- plain fields ----
    bool auchVirtuell() const { return auchVirtuell_; }
    qint64 zaehler() const { return zaehler_; }
    // How confirmations are asked (tests answer them themselves).
    Fragesteller fragen = fensterFrage;
    // Waits of the jobs; tests shorten them, the product keeps the defaults.
    Takt auftragsTakt;
    // The polling interval in milliseconds, used by the next `starten`.
    int taktMs = 300;

  signals:
    void manifestGeaendert();
    void basisGeaendert();
    void ladeFehlerGeaendert();
    void geraetIndexGeaendert();
    void medienGeaendert();
    void mediumIDGeaendert();
    void codeGeaendert();
    void werkszustandGeaendert();
    void wlanNameGeaendert();
    void wlanPasswortGeaendert();
    void laeuftGeaendert();
    void schrittGeaendert();
    void textGeaendert();
    void prozentGeaendert();
    void ergebnisGeaendert();
    void fehlerGeaendert();
    void protokollGeaendert();
    void werkzeugTokenGeaendert();
    void betriebGeaendert();
    void verbindenOffenGeaendert();
    // After any of the above, for a window that redraws everything at once.
    void geaendert();

  private:
    friend App::Selbsttest App::selbsttest(int, char**, const QString&);
    // Window tests put states in that only a long job would reach.
    friend struct Modellzugang;
    void ticken();
    void laufBeenden(const StandBild& bild);
    void laufBeginnen(const QString& schritt);
    void medienUebernehmen(const QList<Medium>& liste);
    void pruefungBeenden(const QString& token, const std::optional<QJsonObject>& daten,
                         const QString& fehler);

    void setzeManifest(const std::optional<QJsonObject>& wert);
    void setzeBasis(const QString& wert);
    void setzeLadeFehler(const std::optional<QString>& wert);
    void setzeGeraetIndex(int wert);
    void setzeMedien(const QList<Medium>& wert);
    void setzeLaeuft(bool wert);
    void setzeSchritt(const QString& wert);
    void setzeText(const QString& wert);
    void setzeProzent(double wert);
    void setzeErgebnis(const std::optional<Ergebnis>& wert);
    void setzeFehler(const std::optional<QString>& wert);
    void setzeProtokoll(const QStringList& wert);

    std::optional<QJsonObject> manifest_;
    QString basis_;
    std::optional<QString> ladeFehler_;
    int geraetIndex_ = 0;
    QList<Medium> medien_;
    std::optional<QString> mediumID_;
    QString code_;
    bool werkszustand_ = false;
    QString wlanName_;
    QString wlanPasswort_;
    bool laeuft_ = false;
    QString schritt_ = QStringLiteral("Bereit");
    QString text_;
    double prozent_ = -1;
    std::optional<Ergebnis> ergebnis_;
    std::optional<QString> fehler_;
    QStringList protokoll_;
    std::optional<QString> werkzeugToken_;
    std::optional<QString> betrieb_;
    bool verbindenOffen_ = false;

    const bool auchVirtuell_;
    std::shared_ptr<Stand> stand;
    QPointer<QTimer> takt;
    bool suchtMedien = false;
    bool prueft = false; // a token check is in flight
    qint64 zaehler_ = 0;

    // The running job's thread; it sets `fadenEnde` after it let go of
    // everything it held, so the tick shows the end only after that.
    std::thread faden;
    std::shared_ptr<std::atomic_bool> fadenEnde;
    // Cleared when the model goes: background work that has not begun yet
    // then skips its network and disk calls, so nobody waits for it at exit.
    std::shared_ptr<std::atomic_bool> lebt = std::make_shared<std::atomic_bool>(true);
    // The log says once per model that the system could not be kept awake.
    std::shared_ptr<std::atomic_bool> wachHinweisGegeben =
        std::make_shared<std::atomic_bool>(false);
};

// The controller behind the pairing sheet: it asks the dashboard for a code,
// opens the confirmation page and polls until the user has confirmed,
// refused, or the code has expired.
class Paarung : public QObject {
    Q_OBJECT
  public:
    enum class Farbe { dunkel, gruen, rot };
    Q_ENUM(Farbe)

    explicit Paarung(Modell& modell, QObject* eltern = nullptr);
    ~Paarung() override;

    void anfordern();
    void abfragen();
    void oeffnen();
    void schliessen();

    const QString& code() const { return code_; }
    const std::optional<QString>& adresse() const { return adresse_; }
    const std::optional<QString>& geraeteToken() const { return geraeteToken_; }
    const QString& status() const { return status_; }
    Farbe statusFarbe() const { return statusFarbe_; }
    bool fertig() const { return fertig_; }
    bool fragt() const { return fragt_; }
    // The interval of the running poll timer in milliseconds; 0 when none runs.
    int intervallMs() const;

    // Opens an address in the browser (tests replace it).
    std::function<bool(const QUrl&)> oeffner;
    // The name the tool gives itself: "Torvi Flash {version} · Mac · {rechner}".
    static QString werkzeugName();

  signals:
    void geaendert();

  private:
    // Handles one poll's answer; also when the sheet has gone meanwhile, so
    // that a confirmation that arrives late still reaches the model.
    static void antwortVerarbeiten(QPointer<Paarung> p, QPointer<Modell> m,
                                   const std::optional<QJsonObject>& daten);
    void taktStoppen();
    void melden(const QString& text, Farbe farbe);

    QPointer<Modell> m;
    QString code_ = QStringLiteral("…");
    std::optional<QString> adresse_;
    std::optional<QString> geraeteToken_;
    QString status_ = QStringLiteral("Code wird angefordert …");
    Farbe statusFarbe_ = Farbe::dunkel;
    bool fertig_ = false;
    QPointer<QTimer> takt;
    bool fragt_ = false;
};

// The window's palette.
namespace Farbe {
const QColor& gruen();
const QColor& dunkel();
const QColor& grau();
const QColor& linie();
const QColor& flaeche();
const QColor& rot();
} // namespace Farbe

// A selectable tile: clickable over its whole rectangle.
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

// A numbered section heading.
class Abschnitt : public QWidget {
    Q_OBJECT
  public:
    Abschnitt(const QString& nr, const QString& titel, QWidget* eltern = nullptr);
    void setzeNr(const QString& nr);
    QString nr() const;
    QString titel() const;

  private:
    class QLabel* nr_;
    class QLabel* titel_;
};

class Hauptansicht;

// The pairing sheet over the main window: draws its `Paarung`.
class VerbindenAnsicht : public QWidget {
    Q_OBJECT
  public:
    explicit VerbindenAnsicht(Modell& m, QWidget* eltern = nullptr);
    ~VerbindenAnsicht() override;
    Paarung& paarung() const { return *p; }

  protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;

  private:
    void aktualisieren();

    Paarung* p;
    class QLabel* code;
    class QLabel* handy;
    class QLabel* status;
    class QPushButton* browser;
    class QPushButton* zu;
    bool angefordert = false;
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
    void showEvent(QShowEvent*) override;

  private:
    bool gestartet = false;
    void aufbauen();
    void aktualisieren();
    void kachelnAbgleichen();
    void medienAbgleichen();
    void protokollAbgleichen();
    void hauptKnopf();
    void blattAbgleichen();

    QPointer<Modell> m;
    struct Teile;
    std::unique_ptr<Teile> t;
};
