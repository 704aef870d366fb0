#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <optional>

// What reached one file of a recording store, in order: a write with its
// bytes, or a flush (an fsync of the file), after which everything before it
// is durable.
struct Strommeldung {
    bool flush = false;
    qint64 versatz = 0;
    QByteArray daten;
};

// A recording store: a folder of its own on /dev/shm whose files the helper
// program `aufzeichner` serves at `punkt()`, logging every write and flush
// that reaches them. A loop device on such a file is a card whose every
// write and flush the test sees as the card would, whichever process made it.
class Stromspeicher {
  public:
    Stromspeicher();
    // Unmounts the store; the helper ends with it.
    ~Stromspeicher();
    Stromspeicher(const Stromspeicher&) = delete;
    Stromspeicher& operator=(const Stromspeicher&) = delete;

    bool bereit() const { return fehler_.isEmpty(); }
    QString fehler() const { return fehler_; }
    // Where the files are served.
    QString punkt() const;
    // The backing file of `name`, outside the store: what is written there
    // directly is not recorded.
    QString quelle(const QString& name) const;

    // Where the log of `name` ends now; `lesen` from there gives what came later.
    qint64 marke(const QString& name) const;
    QList<Strommeldung> lesen(const QString& name, qint64 ab = 0) const;

  private:
    QTemporaryDir ordner_;
    QProcess helfer_;
    QString fehler_;
    bool eingehaengt_ = false;

    QString log(const QString& name) const;
};

// Why a recording store cannot run here (no /dev/fuse, not root, helper
// missing); nothing when it can.
std::optional<QString> stromspeicherFehlt();
