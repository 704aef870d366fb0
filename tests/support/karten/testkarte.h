#pragma once

#include <QString>
#include <QtGlobal>

// An empty card: an image file attached as a loop device for the lifetime of
// the object. Detaches on every path; a card already ejected by the job is
// left alone.
class Testkarte {
  public:
    Testkarte(const QString& ordner, qint64 bytes, bool nurLesen = false);
    ~Testkarte();
    Testkarte(const Testkarte&) = delete;
    Testkarte& operator=(const Testkarte&) = delete;

    bool bereit() const { return !geraet_.isEmpty(); }
    QString fehler() const { return fehler_; }
    QString disk() const { return geraet_.mid(5); } // "loop3"
    QString geraet() const { return geraet_; }      // "/dev/loop3"
    QString datei() const { return datei_; }
    bool angeschlossen() const; // still attached to our file
    // Detaches and attaches the same file again at the same device.
    bool neuEinstecken(bool nurLesen = false);
    bool abziehen();
    // Another card of `bytes` in the same reader: a new file at the same device.
    bool tauschen(qint64 bytes);
    // The card's bytes, through its image file.
    QByteArray lies(qint64 von, qint64 menge) const;
    bool schreibe(qint64 von, const QByteArray& daten) const;

  private:
    QString datei_;
    QString geraet_;
    QString fehler_;
};

// Root and loop devices are needed for card tests; the reason when they are missing.
QString kartenFehlen();
