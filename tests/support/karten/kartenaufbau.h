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

// What a card job test asks of its setup.
struct Kartenplan {
    Bauplan bild{};
    QString art = QStringLiteral("sd"); // the box entry's kind
    QJsonObject zusatz{};               // keys merged over the box entry
    QJsonArray daneben{};               // further entries of the device list
    qint64 karteMib = 64;
};

// One card job test's world: a folder of its own, its box image in the device
// list at `quelle` as entry "box", an empty card and a fresh data folder.
struct Kartenaufbau {
    QTemporaryDir ordner;
    Boximage bild;
    std::unique_ptr<Testkarte> karte;
    Datenordner daten;
    QString quelle;

    // `muster`: the test's folder as QTemporaryDir takes it.
    Kartenaufbau(const QString& muster, const QString& quelle);
    // False, with a warning, when image, list or card could not be had.
    bool aufbauen(const Kartenplan& plan = {});
    // The real executable's environment for a job on this card; `stoerung`
    // sets TORVIFLASH_STOERUNG.
    Umgebung umgebung(const QString& stoerung = {}) const;
};
