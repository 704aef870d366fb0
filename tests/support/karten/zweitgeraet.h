#pragma once

#include <QString>

// A further loop device on a card's image file (or any file), as when an
// image is attached twice; `versatz` bytes of the file lie before its first
// byte. Detached at the end while it still holds that file.
class Zweitgeraet {
  public:
    explicit Zweitgeraet(const QString& datei, qint64 versatz = 0);
    ~Zweitgeraet();
    Zweitgeraet(const Zweitgeraet&) = delete;
    Zweitgeraet& operator=(const Zweitgeraet&) = delete;

    bool bereit() const { return !disk_.isEmpty(); }
    QString fehler() const { return fehler_; } // why it is not ready
    QString disk() const { return disk_; }     // "loop5"

  private:
    QString datei_; // without links, as the kernel names it
    QString disk_;
    QString fehler_;
};
