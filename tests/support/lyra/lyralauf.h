#pragma once

// Header only: the tests that include it link the dispatcher; the support
// library itself stays below it.

#include "auftrag/auftrag.h"
#include "download/download.h"
#include "tests/support/lyra/beobachtung.h"
#include "tests/support/lyra/werkstatt.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTest>
#include <QtGlobal>
#include <functional>
#include <memory>

// The Lyra entry as a job gets it: the first device of the list that
// TORVIFLASH_QUELLE points at, read the way the program reads it.
struct Lyraeintrag {
    QJsonObject geraet;
    QJsonObject liste;
    QString basis;
};

inline Lyraeintrag lyraEintrag() {
    const Kern::Geraeteliste liste = Kern::manifest();
    return {liste.liste.value(QStringLiteral("geraete")).toArray().first().toObject(), liste.liste,
            liste.basis};
}

// Points this process at the workshop's device list and at the stand-ins of
// the build tree.
inline void nutzeWerkstatt(const Lyrawerkstatt& w) {
    qputenv("TORVIFLASH_QUELLE", w.quelle().toUtf8());
    qputenv("TORVIFLASH_SYSTEM", TORVI_STANDINS);
}

// Makes the workshop `w` (a std::unique_ptr<Lyrawerkstatt>) in `ordner` and
// points this process at it, or skips the test class when adb is missing.
#define LYRAWERKSTATT(w, ordner)                                                                   \
    w = std::make_unique<Lyrawerkstatt>(ordner);                                                   \
    if (w->fehler().startsWith(QStringLiteral("adb fehlt"))) QSKIP(qPrintable(w->fehler()));       \
    QVERIFY2(w->fehler().isEmpty(), qPrintable(w->fehler()));                                      \
    nutzeWerkstatt(*w)

// Runs the dispatcher in this process, as the app does, on the Lyra entry;
// `auftrag` brings the rest (code, factory reset, token, waits).
inline Beobachtung lyraLauf(Auftrag auftrag,
                            const std::function<void(Stand&, const StandBild&)>& zusehen = {}) {
    const Lyraeintrag e = lyraEintrag();
    auftrag.geraet = e.geraet;
    auftrag.liste = e.liste;
    auftrag.basis = e.basis;
    return beobachte([&](Stand& stand) { Kern::auftrag(stand, auftrag); }, zusehen);
}
