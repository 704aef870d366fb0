#pragma once

#include "core/ergebnis.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

// A consistent copy of a Stand, taken under one hold of its lock.
struct StandBild {
    QString schritt;
    QString text;
    double prozent = -1;
    bool fertig = false;
    std::optional<QString> fehler;
    std::optional<Ergebnis> ergebnis;
    QStringList protokoll;
    QList<Kartenausgang> karten; // in the order the cards were given
};

// Status of one job, written by the job's threads and read by the app or the
// command line. Every field sits behind `sperre`; nothing else is called
// while it is held.
class Stand {
  public:
    Stand(); // echoes its log lines when TORVIFLASH_KONSOLE is set
    // Echoes its log lines to standard output exactly when `konsole` is true.
    explicit Stand(bool konsole);
    // The status of one card within `oben`'s job: its log lines go to `oben`
    // behind `vorsatz` ("disk5: "), and `oben`'s cancel is its cancel too. Its
    // step and percentage stay its own.
    Stand(Stand& oben, const QString& vorsatz);
    Stand(const Stand&) = delete;
    Stand& operator=(const Stand&) = delete;

    void schritt(const QString& name, const QString& text = {}, double prozent = -1);
    void log(const QString& zeile);
    void pruefeAbbruch() const;
    // Waits `sekunden` unless the job is cancelled first; false then.
    bool ruhe(double sekunden) const;
    StandBild lesen() const;

    bool abbruch() const;
    void setzeAbbruch(bool wert);
    bool fertig() const;
    void setzeFertig(bool wert);
    std::optional<QString> fehler() const;
    void setzeFehler(const std::optional<QString>& wert);
    std::optional<Ergebnis> ergebnis() const;
    void setzeErgebnis(const std::optional<Ergebnis>& wert);
    // Records how a card ended; a later record for the same disk replaces it.
    void setzeKarte(const Kartenausgang& ausgang);

  private:
    mutable std::mutex sperre;
    QString schritt_;
    QString text_;
    double prozent_ = -1;
    bool fertig_ = false;
    bool abbruch_ = false;
    std::optional<QString> fehler_;
    std::optional<Ergebnis> ergebnis_;
    QStringList protokoll_;
    QList<Kartenausgang> karten_;
    const bool konsole_; // log lines also to standard output, fixed when the job starts
    Stand* const oben_ = nullptr;
    const QString vorsatz_;
};
