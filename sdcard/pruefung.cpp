#include "sdcard/pruefung.h"
#include "core/blockschlange.h"
#include "platform/plattform.h"
#include "sdcard/sdcard.h"

#include <algorithm>
#include <cstring>

namespace {

const QString UNVOLLSTAENDIG =
    QStringLiteral("Die Karte lässt sich nicht vollständig zurücklesen.");

// One byte value 0x00 or 0xFF throughout: what a card shows where it kept nothing.
bool leer(const char* daten, qint64 anzahl) {
    const auto erstes = static_cast<unsigned char>(daten[0]);
    if (erstes != 0x00 && erstes != 0xFF) return false;
    return std::memcmp(daten, daten + 1, size_t(anzahl - 1)) == 0;
}

// One section as the read-back found it on its first read.
struct Gelesen {
    size_t k = 0;
    qint64 stelle = 0;
    qint64 c = 0;
    Block block;
    bool vollstaendig = false;
    bool richtig = false; // matches the digest of the block written there
};

// The held-back head in place of the zeros the card holds there until its
// body is proven.
void setzeKopf(std::span<const char> kopf, char* daten, qint64 stelle, qint64 c) {
    if (stelle == 0 && !kopf.empty())
        std::memcpy(daten, kopf.data(), std::min(kopf.size(), size_t(c)));
}

// Reads the sections one after the other on a thread of its own, so that
// the card always has the next request; two more threads hash each section
// at once, one into the checksum over everything, one against the digest of
// its written block. The caller gets the sections in order and judges them.
class Rueckleser {
  public:
    Rueckleser(int karte, Blocklager& puffer, const std::vector<Sha256::Wert>& bloecke,
               std::span<const char> gehalten, qint64 umfang,
               const std::optional<Kern::Stoerung>& fehlerbild)
        : fd(karte), lager(puffer), summen(bloecke), kopf(gehalten), groesse(umfang),
          stoerung(fehlerbild) {}
    // Stops all three threads; what waits is dropped.
    ~Rueckleser() {
        for (Blockschlange<Gelesen>* s : {&zumGanzen, &zumVergleich, &verglichen})
            s->stoppen();
    }
    Rueckleser(const Rueckleser&) = delete;
    Rueckleser& operator=(const Rueckleser&) = delete;

    // The next section, compared; nothing when all are through.
    std::optional<Gelesen> naechster() {
        std::optional<Gelesen> g = verglichen.raus();
        if (!g) verglichen.pruefe();
        return g;
    }

    // The checksum over everything read, once all sections are through.
    Sha256::Wert gesamt() {
        ganzFaden.warten();
        verglichen.pruefe();
        return ganz.ende();
    }

  private:
    const int fd;
    Blocklager& lager;
    const std::vector<Sha256::Wert>& summen;
    const std::span<const char> kopf;
    const qint64 groesse;
    const std::optional<Kern::Stoerung> stoerung;
    Sha256 ganz;
    Blockschlange<Gelesen> zumGanzen{2};
    Blockschlange<Gelesen> zumVergleich{2};
    Blockschlange<Gelesen> verglichen{2};
    // Last: they start once the fields above exist.
    Faden leseFaden{[this](const Halt& halt) { sicher([&] { lies(halt); }); }};
    Faden ganzFaden{[this](const Halt& halt) {
        sicher([&] {
            while (const auto g = zumGanzen.raus(halt))
                if (g->vollstaendig) ganz.dazu(g->block.daten(), g->c);
        });
    }};
    Faden vergleichFaden{[this](const Halt& halt) { sicher([&] { vergleiche(halt); }); }};

    // An error on one of the threads ends the read-back with it.
    template <typename F> void sicher(F arbeit) {
        try {
            arbeit();
        } catch (...) {
            verglichen.stoppen(std::current_exception());
        }
    }

    void lies(const Halt& halt) {
        const qint64 sektor = Plattform::sektorGroesse(fd);
        qint64 stelle = 0;
        for (size_t k = 0; stelle < groesse; ++k) {
            Gelesen g{k, stelle, std::min(TF_BLOCK, groesse - stelle), lager.nimm(halt)};
            if (!g.block) return;
            g.vollstaendig =
                Kern::lieseGanz(fd, g.block.daten(), Image::aufSektor(g.c, sektor), stelle) >= g.c;
            if (g.vollstaendig) {
                setzeKopf(kopf, g.block.daten(), g.stelle, g.c);
                verfaelsche(g);
            }
            if (!zumGanzen.rein(g, halt) || !zumVergleich.rein(g, halt)) return;
            // A section that came up short ends the read-back.
            if (!g.vollstaendig) break;
            stelle += g.c;
        }
        zumGanzen.schliessen();
        zumVergleich.schliessen();
    }

    // A reader that misreads once: the test fault changes the first read only.
    void verfaelsche(Gelesen& g) const {
        if (!stoerung || !stoerung->wechselnd()) return;
        if (stoerung->ab < g.stelle || stoerung->ab >= g.stelle + g.c) return;
        std::memset(g.block.daten() + (stoerung->ab - g.stelle), 0xA5,
                    size_t(std::min<qint64>(4096, g.stelle + g.c - stoerung->ab)));
    }

    void vergleiche(const Halt& halt) {
        Sha256 einzeln;
        while (std::optional<Gelesen> g = zumVergleich.raus(halt)) {
            if (g->vollstaendig) {
                einzeln.dazu(g->block.daten(), g->c);
                g->richtig = g->k < summen.size() && einzeln.ende() == summen[g->k];
            }
            if (!verglichen.rein(std::move(*g), halt)) return;
        }
        verglichen.schliessen();
    }
};

// Counts the section among those right on the second read when reading it
// again gives the digest of its written block. The second read goes to a
// buffer of its own: the first may still be hashed into the whole checksum.
bool zweitRichtig(int fd, const Gelesen& g, const Block& zweit,
                  const std::vector<Sha256::Wert>& summen, std::span<const char> kopf) {
    const qint64 r = Image::aufSektor(g.c, Plattform::sektorGroesse(fd));
    if (Kern::lieseGanz(fd, zweit.daten(), r, g.stelle) < g.c || g.k >= summen.size()) return false;
    setzeKopf(kopf, zweit.daten(), g.stelle, g.c);
    Sha256 nochmal;
    nochmal.dazu(zweit.daten(), g.c);
    return nochmal.ende() == summen[g.k];
}

} // namespace

Image::Befund Image::zurueckLesen(Stand& stand, int fd, Blocklager& lager,
                                  const std::vector<Sha256::Wert>& summen,
                                  std::span<const char> kopf, qint64 groesse,
                                  const std::optional<Kern::Stoerung>& stoerung) {
    Befund befund;
    // One buffer is kept for reading a wrong section again, the reader has
    // the others.
    const Block zweit = lager.nimm();
    Rueckleser leser(fd, lager, summen, kopf, groesse, stoerung);
    while (const std::optional<Gelesen> g = leser.naechster()) {
        if (!g->vollstaendig) throw TFFehler(UNVOLLSTAENDIG);
        if (g->richtig) {
            if (befund.falsch > 0 && !leer(g->block.daten(), g->c)) befund.echterInhalt = true;
        } else {
            ++befund.falsch;
            if (befund.erster < 0) befund.erster = g->stelle;
            befund.letzter = g->stelle;
            if (leer(g->block.daten(), g->c)) ++befund.einheitlich;
            if (zweitRichtig(fd, *g, zweit, summen, kopf)) ++befund.zweitRichtig;
        }
        ++befund.bloecke;
        const qint64 bis = g->stelle + g->c;
        stand.pruefeAbbruch();
        stand.schritt(QStringLiteral("Karte wird geprüft"),
                      QStringLiteral("%1 von %2")
                          .arg(Kern::groesse(double(bis)), Kern::groesse(double(groesse))),
                      double(bis) * 100.0 / double(groesse));
    }
    befund.gesamt = leser.gesamt();
    return befund;
}

std::optional<QString> Image::urteil(Stand& stand, const Befund& b, const QString& sha256Roh) {
    if (b.falsch == 0) {
        if (Kern::hex(b.gesamt) != sha256Roh.toLower())
            throw TFFehler(QStringLiteral(
                "Die Karte hat die Daten nicht richtig gespeichert (Prüfung nach dem Schreiben "
                "fehlgeschlagen). Bitte eine andere SD-Karte verwenden."));
        stand.log(QStringLiteral("Karte geschrieben und zurückgelesen: Prüfsumme stimmt"));
        return std::nullopt;
    }

    const QString erster = Kern::groesse(double(b.erster));
    const QString letzter = Kern::groesse(double(b.letzter));
    stand.log(QStringLiteral("Prüfung: %1 von %2 Abschnitten (je 4 MB) beim ersten Lesen falsch, "
                             "erster bei %3, letzter bei %4; beim zweiten Lesen richtig: %5; nur "
                             "Nullen oder FF: %6")
                  .arg(b.falsch)
                  .arg(b.bloecke)
                  .arg(erster, letzter)
                  .arg(b.zweitRichtig)
                  .arg(b.einheitlich));

    if (b.zweitRichtig == b.falsch) {
        stand.log(QStringLiteral("Karte in Ordnung: Alle Abschnitte stimmten beim zweiten Lesen, "
                                 "nur der Kartenleser hat beim ersten Lesen falsch geliefert"));
        const QString ort = b.falsch == 1 ? QStringLiteral("an einer Stelle")
                                          : QStringLiteral("an %1 Stellen").arg(b.falsch);
        return QStringLiteral("Der Kartenleser hat beim Prüfen %1 falsch gelesen, beim zweiten "
                              "Lesen stimmte alles: Die Karte ist in Ordnung. Den Kartenleser bei "
                              "Gelegenheit tauschen.")
            .arg(ort);
    }
    if (b.falsch >= 2 && b.zweitRichtig == 0 && !b.echterInhalt)
        throw TFFehler(QStringLiteral("Die Karte hat ab %1 nichts mehr richtig gespeichert. So "
                                      "verhalten sich gefälschte Karten, die mehr Speicher "
                                      "angeben, als sie haben. Bitte eine andere SD-Karte "
                                      "verwenden.")
                           .arg(erster));
    const QString ort =
        b.falsch == 1
            ? QStringLiteral("an einer Stelle (bei %1)").arg(erster)
            : QStringLiteral("an %1 Stellen zwischen %2 und %3").arg(b.falsch).arg(erster, letzter);
    throw TFFehler(
        QStringLiteral("Die Karte hat die Daten %1 nicht richtig gespeichert. Bitte eine "
                       "andere SD-Karte verwenden. Kommt das mit jeder Karte, liegt es "
                       "am Kartenleser.")
            .arg(ort));
}
