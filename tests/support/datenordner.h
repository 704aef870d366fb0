#pragma once

#include <QString>
#include <QTemporaryDir>

// A fresh data folder for the lifetime of the object: TORVIFLASH_ORDNER points
// at it, so tests never touch the user's own files.
class Datenordner {
  public:
    Datenordner();
    ~Datenordner();

    QString pfad() const { return ordner.path(); }
    QString datei(const QString& name) const { return ordner.filePath(name); }
    // The log file's content (empty when there is none).
    QString protokoll() const;

  private:
    QTemporaryDir ordner;
    QByteArray vorher;
    bool hatteVorher;
};
