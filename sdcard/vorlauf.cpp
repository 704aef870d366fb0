#include "sdcard/vorlauf.h"

#include "download/download.h"
#include "sdcard/entpackung.h"
#include "sdcard/kartenschritte.h"

std::unique_ptr<Vorlauf> Vorlauf::starte(const Stand& stand, const QJsonObject& geraet,
                                         const Takt& takt) {
    // Only a head start: whatever stands in its way, the job decodes itself.
    try {
        const auto image = Kern::feld<QJsonObject>(geraet, QStringLiteral("image"));
        if (!image) return nullptr;
        const auto groesse = Kartenschritte::rohGroesse(*image);
        if (!groesse) return nullptr;
        const Kartenschritte::Packung packung = Kartenschritte::packung(*image);
        const QString datei = Kern::cachePfad(packung.eintrag, packung.endung);
        const auto kennung = Plattform::dateiKennung(datei);
        if (!kennung) return nullptr;
        return std::unique_ptr<Vorlauf>(new Vorlauf(stand, datei, *kennung, *groesse, takt));
    } catch (...) {
        return nullptr;
    }
}

Vorlauf::Vorlauf(const Stand& s, const QString& d, const Plattform::Dateikennung& k, qint64 g,
                 const Takt& takt)
    : stand(s), datei(d), kennung(k), groesseRoh(g),
      entpackung(std::make_unique<Entpackung>(s, d, g, takt)) {}

Vorlauf::~Vorlauf() = default;

std::unique_ptr<Entpackung> Vorlauf::nimm(const Stand& s, const QString& d,
                                          const std::optional<Plattform::Dateikennung>& k,
                                          qint64 g) {
    // Given away either way: a decoding the job does not take would only
    // hold memory and a core beside the job's own.
    std::unique_ptr<Entpackung> e = std::move(entpackung);
    if (&s != &stand || d != datei || k != kennung || g != groesseRoh) return nullptr;
    return e;
}
