#include "sdcard/vorlauf.h"

#include "download/download.h"
#include "sdcard/entpackung.h"
#include "sdcard/kartenschritte.h"

#include <QFile>

#include <fcntl.h>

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
        // Held open until the job compares, so that a file fetched in its
        // place cannot take its identity.
        Fd gehalten(::open(QFile::encodeName(datei).constData(), O_RDONLY | O_CLOEXEC));
        const auto kennung = Plattform::dateiKennung(gehalten.get());
        if (!kennung) return nullptr;
        return std::unique_ptr<Vorlauf>(
            new Vorlauf(stand, datei, std::move(gehalten), *kennung, *groesse, takt));
    } catch (...) {
        return nullptr;
    }
}

Vorlauf::Vorlauf(const Stand& s, const QString& d, Fd h, const Plattform::Dateikennung& k, qint64 g,
                 const Takt& takt)
    : stand(s), datei(d), gehalten(std::move(h)), kennung(k), groesseRoh(g),
      entpackung(std::make_unique<Entpackung>(s, gehalten.kopie(), d, g, takt)) {}

Vorlauf::~Vorlauf() = default;

std::unique_ptr<Entpackung> Vorlauf::nimm(const Stand& s, const QString& d,
                                          const std::optional<Plattform::Dateikennung>& k,
                                          qint64 g) {
    // Given away either way: a decoding the job does not take would only
    // hold memory and a core beside the job's own.
    std::unique_ptr<Entpackung> e = std::move(entpackung);
    gehalten.schliessen();
    if (&s != &stand || d != datei || k != kennung || g != groesseRoh) return nullptr;
    return e;
}
