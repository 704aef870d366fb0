#pragma once

#include "tests/support/lyra/brett.h"

#include <QJsonObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>

// A simulated Lyra on 127.0.0.1: while its Linux runs, an ADB device that
// `adb connect 127.0.0.1:PORT` reaches; restarted into loader mode or
// unplugged, it stops listening. Its folder is shared with the scripted
// upgrade_tool: "brett.json" (the description), "modus" (linux, loader or aus),
// "geflasht" (left by a finished flash). The network side runs in a thread of
// its own, so tests may block while a job talks to the board.
class LyraAttrappe {
  public:
    LyraAttrappe(const QString& ordner, const QJsonObject& beschreibung);
    ~LyraAttrappe();
    LyraAttrappe(const LyraAttrappe&) = delete;
    LyraAttrappe& operator=(const LyraAttrappe&) = delete;

    // Starts in the mode of the description's "modus" (default linux); false
    // when the port cannot be had.
    bool starten(quint16 port);
    quint16 port() const { return port_; }
    QString serie() const; // as adb lists it
    QString ordner() const { return ordner_; }

    void abziehen(); // leaves USB at once
    QString modus() const;
    Brett& brett() { return *brett_; }
    // Called in the simulator's thread whenever the board listens again
    // after it was away (after a flash).
    void beiRueckkehr(std::function<void()> ruf);

  private:
    class Dienst;
    QString ordner_;
    quint16 port_ = 0;
    std::unique_ptr<Brett> brett_;
    QThread faden;
    Dienst* dienst = nullptr;
};
