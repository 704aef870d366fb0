#pragma once

#include "core/core.h"

#include <QString>

namespace Erneuerung {

// A fresh mount folder for the image of one update: the temporary folder
// plus "torviflash-" and a new UUID. Throws TFFehler when it cannot be made.
QString neuerEinhaengeort();

// Detaches the image mounted at `ort`, if one is, and removes the folder.
// Results are not judged: this runs on the way out of every update.
void loese(const QString& hdiutil, const QString& ort);

// Detaches the images that earlier updates, killed before they could clean
// up, left mounted in their mount folders, and removes their staging copies
// beside the bundle `app`. Only while no other update runs.
void raeumeReste(Stand& stand, const QString& hdiutil, const QString& app);

// Removes a file, a link or a whole folder; failures are not judged.
void entferne(const QString& pfad);

// Detaches the image and removes its mount folder when it goes away.
class Einhaengung {
  public:
    Einhaengung(QString hdiutil, QString ort)
        : hdiutil_(std::move(hdiutil)), ort_(std::move(ort)) {}
    ~Einhaengung() { loese(hdiutil_, ort_); }
    Einhaengung(const Einhaengung&) = delete;
    Einhaengung& operator=(const Einhaengung&) = delete;

  private:
    QString hdiutil_;
    QString ort_;
};

} // namespace Erneuerung
