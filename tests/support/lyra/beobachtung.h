#pragma once

#include "core/core.h"

#include <QList>
#include <QString>
#include <functional>

// What the progress display showed at one moment.
struct Anzeige {
    QString schritt;
    QString text;
    double prozent = -1;
    bool operator==(const Anzeige&) const = default;
};

// One job run on a thread of its own, watched as the app's timer would watch
// it, only much more often.
struct Beobachtung {
    StandBild ende;
    QList<Anzeige> anzeigen; // every distinct display, in order
    // "ERGEBNIS: {titel} · {text}" or "FEHLER: {fehler}", as the command line prints it.
    QString zeile() const;
    bool zeigte(const QString& schritt, const QString& text) const;
    bool protokolliert(const QString& text) const; // a log line ends with `text`
};

// Runs `auftrag` and samples its Stand until it returns; `zusehen` sees every
// sample and may set the cancel flag.
Beobachtung beobachte(const std::function<void(Stand&)>& auftrag,
                      const std::function<void(Stand&, const StandBild&)>& zusehen = {});
