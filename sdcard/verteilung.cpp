#include "sdcard/verteilung.h"

namespace {

// Pieces waiting for each card: as many as the decoding's own queue holds,
// so that runs of zeros, which take no buffer, carry a card as far.
constexpr size_t TIEFE = 16;

} // namespace

Verteilung::Verteilung(Entpackung& quelle, size_t karten, qint64 groesseRoh,
                       const QString& sha256Roh)
    : entpackung(quelle), groesse(groesseRoh), sha(sha256Roh), fertig(versprochen.get_future()) {
    for (size_t k = 0; k < karten; ++k)
        schlangen.push_back(std::make_unique<Blockschlange<Kartenstueck>>(TIEFE));
    faden = Faden([this](const Halt& halt) { verteile(halt); });
}

Verteilung::~Verteilung() {
    stoppen(nullptr);
    faden.beenden();
}

void Verteilung::stoppen(const std::exception_ptr& grund) {
    for (auto& s : schlangen)
        s->stoppen(grund);
    entpackung.stuecke().stoppen();
}

void Verteilung::verteile(const Halt& halt) {
    std::vector<bool> dabei(schlangen.size(), true);
    size_t uebrig = schlangen.size();
    while (uebrig > 0) {
        const std::optional<Kartenstueck> stueck = entpackung.stuecke().raus(halt);
        if (!stueck) break;
        // A copy of a piece shares its block: no card gets bytes of its own.
        for (size_t k = 0; k < schlangen.size(); ++k)
            if (dabei[k] && !schlangen[k]->rein(*stueck, halt)) {
                dabei[k] = false;
                --uebrig;
            }
    }
    if (uebrig == 0) entpackung.stuecke().stoppen();
    for (auto& s : schlangen)
        s->schliessen();
    try {
        Geschrieben g = entpackung.ende();
        Image::pruefeImage(g, groesse, sha);
        versprochen.set_value(std::move(g));
    } catch (...) {
        versprochen.set_exception(std::current_exception());
    }
}
