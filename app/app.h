#pragma once

// The desktop app's state and actions: the model behind the main window and
// the controller behind the dashboard pairing sheet, the app's start and its
// self-test picture. Both run on the GUI thread; network calls, card scans
// and jobs run elsewhere and hand their results back. The window's widgets
// are declared privately in this folder.

#include "auftrag/auftrag.h"
#include "dashboard/dashboard.h"
#include "download/download.h"
#include "sdcard/sdcard.h"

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
    // The button Return presses; a question that guards against a hurried
    // repeat makes it the cancelling one.
    int vorgabe = 0;

    bool operator==(const Frage&) const = default;
};

// Asks `frage` and returns the index of the button pressed (-1: closed).
using Fragesteller = std::function<int(const Frage&)>;

// A modal warning box on top of the active window, titled with the app's name.
int fensterFrage(const Frage& frage);

// Asks for the user's attention the platform's way (the Dock icon bounces on
// macOS) for every shown window that is not the active one.
void fensterAufmerksamkeit();

// A hint under a control: its sentence, red when it stops the start.
struct Hinweis {
    QString text;
    bool rot = false;

    bool operator==(const Hinweis&) const = default;
};

namespace App {

// The app's name, as the bundle gives it; the title of its dialogs.
inline constexpr char NAME[] = "Torvi Flash";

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

// A company name as the dashboard or the stored connection gives it. A name
// that is empty or blank is none, in every text that would name it.
std::optional<QString> betrieb(const std::optional<QString>& name);
// The company for a sentence; "deinem Betrieb" when none is known.
QString betriebName(const std::optional<QString>& betrieb);

} // namespace App

// The window's palette; `Farbe` names these six colours and nothing else.
namespace Farbe {
const QColor& gruen();
const QColor& dunkel();
const QColor& grau();
const QColor& linie();
const QColor& flaeche();
const QColor& rot();
} // namespace Farbe

// The app's one state object: the window shows nothing that is not read
// here, and every button calls one of its actions. Its values change on the
// GUI thread only; each change is announced by `geaendert`.
class Modell : public QObject {
    Q_OBJECT

  public:
    // Test mode (the disks of the test image count as cards) when
    // TORVIFLASH_VIRTUELL is exactly "1".
    static bool virtuellVorgabe();

    explicit Modell(bool auchVirtuell = virtuellVorgabe(), QObject* eltern = nullptr);
    ~Modell() override;

    // ---- state ----
    const std::optional<QJsonObject>& manifest() const { return manifest_; }
    const QString& basis() const { return basis_; }
    const std::optional<QString>& ladeFehler() const { return ladeFehler_; }
    bool laedt() const { return laedt_; } // a device-list load is on its way
    int geraetIndex() const { return geraetIndex_; }
    const QList<Medium>& medien() const { return medien_; }
    // The chosen cards' identities; with a code typed at most one counts.
    // A choice of the window's stays while its cards are present; one the
    // model made (the only card present) is made anew whenever other cards
    // come or go.
    const QStringList& medienIDs() const { return medienIDs_; }
    std::optional<QString> mediumID() const; // the first chosen card's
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
    // How each card of the last job with several cards ended.
    const QList<Kartenausgang>& karten() const { return karten_; }
    const std::optional<QString>& werkzeugToken() const { return werkzeugToken_; }
    const std::optional<QString>& betrieb() const { return betrieb_; } // never empty
    bool verbindenOffen() const { return verbindenOffen_; }

    // ---- written by the window's controls ----
    // The technician's choice: exactly this card, or none.
    void setzeMediumID(const std::optional<QString>& wert);
    void setzeMedienIDs(const QStringList& wert); // these cards
    void setzeCode(const QString& wert);
    void setzeWerkszustand(bool wert);
    void setzeWlanName(const QString& wert); // also stored for the next start
    void setzeWlanPasswort(const QString& wert);
    void setzeVerbindenOffen(bool wert);

    // ---- what finished work hands over ----
    // A finished load: the list and its address, then a card scan (once
    // the model runs: before `starten` it scans nothing).
    void listeUebernehmen(const Kern::Geraeteliste& liste);
    // A failed load: its sentence; an earlier list stays.
    void ladeFehlerUebernehmen(const QString& satz);
    // A finished card scan: the cards, and a choice that still fits them.
    void medienUebernehmen(const QList<Medium>& liste);
    // A finished pairing: the new connection (the sheet has stored it).
    void verbindungUebernehmen(const QString& token, const std::optional<QString>& betrieb);
    // The log box's lines: a running job's, copied in by the timer; the
    // self-test shows a line of its own.
    void setzeProtokoll(const QStringList& wert);
    // A finished run's outcome as the window shows it: result or error, the
    // cards' verdicts, the step. The self-test shows one of its own.
    void ausgangUebernehmen(const StandBild& bild);

    // ---- derived values, computed on every read ----
    QList<QJsonObject> geraete() const;
    std::optional<QJsonObject> geraet() const;
    std::optional<Geraeteart> art() const; // the chosen device's kind
    bool istSd() const;
    bool brauchtWlan() const;
    std::optional<QString> wlanFehler() const;
    std::optional<Medium> medium() const;
    // The chosen cards that are present, in the card list's order.
    QList<Medium> auswahl() const;
    // Whether several cards may be chosen: an SD device, more than one card
    // present, and no code typed, since a typed code belongs to one box.
    bool mehrereKarten() const;
    // What the card list shows for several chosen cards; empty for one or none.
    QString auswahlText() const;
    QString fassungText() const; // the version and the list's date, top right
    std::optional<QString> neueFassung() const;
    bool codeOk() const;
    bool lyraWerks() const;
    bool codeReicht() const;
    Hinweis codeHinweis() const;
    // The sentences whose room the hints under the code field and under
    // the WLAN fields keep, so that typing there leaves the window's height:
    // each hint the field's content can bring, the other inputs as they are.
    QStringList codeHinweise() const;
    QStringList wlanHinweise() const;
    bool kannStarten() const;
    // What the window says where a rule decides it.
    QStringList kachelTitel() const;
    QString leerText() const;      // in place of the tiles while there are none
    QString kartenHinweis() const; // under the card list
    QString lyraHinweis() const;   // under the Lyra's two choices
    Hinweis wlanHinweis() const;   // under the WLAN fields
    QString verbundenMit() const;  // who the tool is paired with
    QString unbekannteArt() const; // in place of the window's second section for an unknown kind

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

    // ---- settings of this instance ----
    bool auchVirtuell() const { return auchVirtuell_; }
    qint64 zaehler() const { return zaehler_; }
    // How confirmations are asked (tests answer them themselves).
    Fragesteller fragen = fensterFrage;
    // How the end of a run asks for attention (tests count the calls).
    std::function<void()> aufmerken = fensterAufmerksamkeit;
    // Whether a WLAN name given is stored for the next start; the self-test
    // shows one without storing it.
    bool merktWlanName = true;
    // Waits of the jobs; tests shorten them, the product keeps the defaults.
    Takt auftragsTakt;
    // The polling interval in milliseconds, used by the next `starten`.
    int taktMs = 300;

  Q_SIGNALS:
    // After a change of any value above; several changes of one action or
    // tick are announced once, at its end.
    void geaendert();

  private:
    // Gathers the changes of one action or tick into one `geaendert`. Never
    // held across a question: the window redraws while a dialog is open.
    class Sammler {
      public:
        explicit Sammler(Modell& modell) : m(modell) { ++m.sammelTiefe; }
        ~Sammler() {
            if (--m.sammelTiefe > 0 || !m.gesammelt) return;
            m.gesammelt = false;
            Q_EMIT m.geaendert();
        }
        Sammler(const Sammler&) = delete;
        Sammler& operator=(const Sammler&) = delete;

      private:
        Modell& m;
    };
    template <typename T> void aendern(T& feld, const T& wert);
    void melden();

    void ticken();
    void laufStarten(const QString& schritt, std::function<void(Stand&)> arbeit,
                     const std::optional<QString>& token = {});
    void laufBeenden(const StandBild& bild);
    void pruefungBeenden(const QString& token, const std::optional<QJsonObject>& daten,
                         const QString& fehler);
    void verbindungVergessen();
    // The choice the model makes itself: the only card present, else none.
    void vonSelbstWaehlen();
    // No cards and no choice: the next scan builds the list anew.
    void kartenVergessen();
    // Whether an error sentence is the dashboard's rejection of our token.
    static bool widerrufen(const QString& fehler);
    Auftrag auftragFuerStart() const;
    // Whether a typed code may go onto a card: asks when this program wrote
    // it before; false when the answer is no or the record cannot be read.
    bool codeFreigeben();
    // The code hint for a code that `Kern::code` cleaned to `sauber`.
    Hinweis codeHinweisFuer(const std::optional<QString>& sauber) const;
    static QString wlanHinweisOhneFehler();

    void setzeManifest(const std::optional<QJsonObject>& wert);
    void setzeBasis(const QString& wert);
    void setzeLadeFehler(const std::optional<QString>& wert);
    void setzeLaedt(bool wert);
    void setzeGeraetIndex(int wert);
    void setzeMedien(const QList<Medium>& wert);
    void setzeLaeuft(bool wert);
    void setzeSchritt(const QString& wert);
    void setzeText(const QString& wert);
    void setzeProzent(double wert);
    void setzeErgebnis(const std::optional<Ergebnis>& wert);
    void setzeFehler(const std::optional<QString>& wert);
    void setzeKarten(const QList<Kartenausgang>& wert);
    void setzeWerkzeugToken(const std::optional<QString>& wert);
    void setzeBetrieb(const std::optional<QString>& wert);

    std::optional<QJsonObject> manifest_;
    QString basis_;
    std::optional<QString> ladeFehler_;
    bool laedt_ = false;
    int geraetIndex_ = 0;
    QList<Medium> medien_;
    QStringList medienIDs_;
    bool wahlVonHand = false; // medienIDs_ came from the window, not the model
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
    QList<Kartenausgang> karten_;
    std::optional<QString> werkzeugToken_;
    std::optional<QString> betrieb_;
    bool verbindenOffen_ = false;

    const bool auchVirtuell_;
    std::shared_ptr<Stand> stand;
    QPointer<QTimer> takt;
    bool suchtMedien = false;
    bool prueft = false; // a token check is in flight
    qint64 zaehler_ = 0;
    int sammelTiefe = 0;
    bool gesammelt = false;

    // The running job's thread; it sets `fadenEnde` after it let go of
    // everything it held, so the tick shows the end only after that.
    std::thread faden;
    std::shared_ptr<std::atomic_bool> fadenEnde;
    // The dashboard token the running job was given, if any.
    std::optional<QString> laufToken;
    // The code typed for the running SD job (normalised; empty for none) and
    // when the job began: once the card is proven with it, the field empties.
    QString laufCode;
    qint64 laufBeginn = 0;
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
    explicit Paarung(Modell& modell, QObject* eltern = nullptr);
    ~Paarung() override;

    void anfordern();
    void abfragen();
    void oeffnen();
    void schliessen();

    const QString& code() const { return code_; }
    // The confirmation page; only a web address counts (see `webAdresse`).
    const std::optional<QString>& adresse() const { return adresse_; }
    const std::optional<QString>& geraeteToken() const { return geraeteToken_; }
    const QString& status() const { return status_; }
    const QColor& statusFarbe() const { return statusFarbe_; } // one of the palette's
    bool fertig() const { return fertig_; }
    bool fragt() const { return fragt_; }
    // The interval of the running poll timer in milliseconds; 0 when none runs.
    int intervallMs() const;

    // Opens an address in the browser (tests replace it).
    std::function<bool(const QUrl&)> oeffner;
    // The name the tool gives itself: "Torvi Flash {version} · Mac · {rechner}".
    static QString werkzeugName();
    // Whether the dashboard's `text` may be opened in the browser or shown as
    // an address: https, or http when the tool API (`api`) itself is reached
    // over http (a test or in-house dashboard). Nothing else, no file or script.
    static bool webAdresse(const QString& text, const QString& api = TF_WERKZEUG_API());

  Q_SIGNALS:
    void geaendert();

  private:
    // Handles one poll's answer; also when the sheet has gone meanwhile, so
    // that a confirmation that arrives late still reaches the model.
    static void antwortVerarbeiten(const QPointer<Paarung>& p, const QPointer<Modell>& m,
                                   const std::optional<QJsonObject>& daten);
    void startVerarbeiten(const std::optional<QJsonObject>& daten, const QString& fehler);
    void taktStoppen();
    void melden(const QString& text, const QColor& farbe);

    QPointer<Modell> m;
    QString code_ = QStringLiteral("…");
    std::optional<QString> adresse_;
    std::optional<QString> geraeteToken_;
    QString status_ = QStringLiteral("Code wird angefordert …");
    QColor statusFarbe_ = Farbe::dunkel();
    bool fertig_ = false;
    QPointer<QTimer> takt;
    bool fragt_ = false;
};
