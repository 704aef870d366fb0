#pragma once

#include "tests/support/karten/kartenbild.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include <sys/types.h>

// What a test card is made of and how it sits in its reader.
struct Kartenwunsch {
    qint64 bytes = qint64(64) << 20;
    std::optional<char> fuellung{}; // every byte of the card; without, it reads zeros
    QList<Partition> teile{};       // an MBR with these partitions; none: no table
    bool nurLesen = false;
    bool ueberVerweis = false; // attached through a symbolic link to the image
    QString ordner{};          // where the image lies; empty: a folder of its own on /dev/shm
    qint64 sektor = 512;       // the logical sector size the reader reports
};

// A card in a reader: an image file attached to a free loop device for the
// lifetime of the object. On every path it unmounts, forgets the partitions
// of and detaches what it attached, and only while the device still holds
// its image: a card that the job ejected leaves a free number that another
// test may have taken since.
class Testkarte {
  public:
    explicit Testkarte(const Kartenwunsch& wunsch = {});
    ~Testkarte();
    Testkarte(const Testkarte&) = delete;
    Testkarte& operator=(const Testkarte&) = delete;

    bool bereit() const { return !geraet_.isEmpty(); }
    QString fehler() const { return fehler_; }      // why it is not ready
    QString disk() const { return geraet_.mid(5); } // "loop3"
    QString geraet() const { return geraet_; }      // "/dev/loop3"
    QString datei() const { return datei_; }        // the image file
    // The device still holds our image (ejecting detaches it).
    bool angeschlossen() const;

    // Takes the card out and puts it back into the same reader; a card that
    // was ejected comes back on whatever reader is free.
    bool neuEinstecken(bool nurLesen = false);
    // Another, empty card of `bytes` in the same reader: the image file
    // becomes that card while the device holds on to it.
    bool tauschen(qint64 bytes);
    bool abziehen();
    // Writes another image over the card through its device, as the program does.
    bool ueberschreibe(const QString& abbild);

    // The card's bytes, through its image file.
    QByteArray lies(qint64 von, qint64 menge) const;
    bool schreibe(qint64 von, const QByteArray& daten) const;

  private:
    std::unique_ptr<QTemporaryDir> eigenerOrdner_;
    QString datei_;
    QString geraet_;
    QString fehler_;
    mode_t modus_ = 0; // of the device node; a test may narrow it
    qint64 sektor_ = 512;

    bool anschliessen(const QString& pfad, bool nurLesen);
    bool schieber(bool nurLesen);
    bool imLeserGezogen();
    bool imLeserGesteckt();
};

// Mounts of the partitions of `disk` and file-system processes on them:
// what a job left of the card in the system. Empty when nothing.
QStringList kartenReste(const QString& disk);

// Why card tests cannot run here (not root, no loop devices, a tool
// missing); nothing when they can.
std::optional<QString> kartenFehlen();

// Makes the card `k` for one test function (the arguments are a
// Kartenwunsch), or skips the function with the reason.
#define TESTKARTE(k, ...)                                                                          \
    if (const auto grund_##k = kartenFehlen()) QSKIP(qPrintable(*grund_##k));                      \
    Testkarte k{__VA_ARGS__};                                                                      \
    QVERIFY2(k.bereit(), qPrintable(k.fehler()))
