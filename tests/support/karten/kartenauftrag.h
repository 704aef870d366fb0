#pragma once

// Header only: the tests that include it link the dispatcher; the support
// library itself stays below it.

#include "auftrag/auftrag.h"
#include "sdcard/sdcard.h"
#include "tests/support/testdaten.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The cards of `disks` as the app would have picked them from its list, in
// the order of `disks`; a disk that is no card is left out.
inline QList<Medium> gewaehlteKarten(const QStringList& disks) {
    const QList<Medium> alle = Kern::medien(4, 128, true);
    QList<Medium> medien;
    for (const QString& d : disks)
        for (const Medium& m : alle)
            if (m.disk == d) medien << m;
    return medien;
}

// A job on test cards as the app hands it to the dispatcher: the entry
// `geraet` of the list at `basis`, with short pauses.
inline Auftrag kartenauftrag(const QJsonObject& geraet, const QString& basis,
                             const QList<Medium>& medien, const QString& code = {},
                             const std::optional<QString>& token = {}) {
    return {.geraet = geraet,
            .liste = {},
            .basis = basis,
            .medien = medien,
            .auchVirtuell = true,
            .code = code,
            .wlan = std::nullopt,
            .werkzeugToken = token,
            .takt = Testdaten::kurz(),
            .vorlauf = nullptr};
}
