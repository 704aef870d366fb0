#pragma once

#include "core/core.h"
#include "platform/fd.h"
#include "platform/plattform.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

class Entpackung;

// The decoding of a device's cached image, started before its job: the
// command line looks the cards up first, and the decoder need not wait for
// that. The job takes it over only while the file is still the one it
// started on; what it decodes is proven against the list as any decoding.
class Vorlauf {
  public:
    // Starts decoding for an SD entry whose image is in the cache; nothing
    // otherwise. `stand` is the job's, which the decoding checks for a cancel.
    static std::unique_ptr<Vorlauf> starte(const Stand& stand, const QJsonObject& geraet,
                                           const Takt& takt);
    ~Vorlauf();
    Vorlauf(const Vorlauf&) = delete;
    Vorlauf& operator=(const Vorlauf&) = delete;

    // The decoding, once, for a job on `stand` that decodes `datei` of
    // identity `kennung` with `groesseRoh` bytes; nothing when it decodes
    // something else.
    std::unique_ptr<Entpackung> nimm(const Stand& stand, const QString& datei,
                                     const std::optional<Plattform::Dateikennung>& kennung,
                                     qint64 groesseRoh);

  private:
    Vorlauf(const Stand& stand, const QString& datei, Fd gehalten,
            const Plattform::Dateikennung& kennung, qint64 groesseRoh, const Takt& takt);

    const Stand& stand;
    const QString datei;
    Fd gehalten; // until the job has compared
    const Plattform::Dateikennung kennung;
    const qint64 groesseRoh;
    std::unique_ptr<Entpackung> entpackung;
};
