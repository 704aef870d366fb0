#pragma once

#include <QByteArray>

// Captures what this process writes to standard output while the object lives.
class Mitschnitt {
  public:
    Mitschnitt();
    ~Mitschnitt();
    QByteArray text(); // everything written so far

  private:
    int gesichert = -1;
    int datei = -1;
};
