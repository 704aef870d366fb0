#pragma once

#include "tests/support/datenordner.h"
#include "tests/support/karten/boximage.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

// What a card job test asks of its setup.
struct Kartenplan {
    Bauplan bild{};
    QString art = QStringLiteral("sd"); // the box entry's kind
    QJsonObject zusatz{};               // keys merged over the box entry
    QJsonArray daneben{};               // further entries of the device list
    qint64 karteMib = 64;
    int karten = 1; // how many cards, each an image of its own
};

// One card job test's world: a folder of its own, its box image in the device
// list at `quelle` as entry "box", empty cards and a fresh data folder.
struct Kartenaufbau {
    QTemporaryDir ordner;
    Boximage bild;
    std::vector<std::unique_ptr<Testkarte>> karten;
    Datenordner daten;
    QString quelle;

    // The first card, the only one unless the plan asked for more.
    Testkarte& karte() const { return *karten.front(); }

    // `muster`: the test's folder as QTemporaryDir takes it.
    Kartenaufbau(const QString& muster, const QString& quelle);
    // False, with a warning, when image, list or card could not be had.
    bool aufbauen(const Kartenplan& plan = {});
    // The real executable's environment for a job on these cards; `stoerung`
    // sets TORVIFLASH_STOERUNG.
    Umgebung umgebung(const QString& stoerung = {}) const;
    // The cards' image files as TORVIFLASH_ABBILD lists them.
    QString abbilder() const;
    // Points this process at the list and the cards, for jobs the test runs
    // in it.
    void nutzen() const;
};
