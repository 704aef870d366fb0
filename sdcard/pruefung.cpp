#include "platform/plattform.h"
#include "sdcard/image.h"
#include "sdcard/nebenlauf.h"
#include "sdcard/sdcard.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

const QString UNVOLLSTAENDIG =
    QStringLiteral("Die Karte lässt sich nicht vollständig zurücklesen.");

// One byte value 0x00 or 0xFF throughout: what a card shows where it kept nothing.
bool leer(const char* daten, qint64 anzahl) {
    const auto erstes = static_cast<unsigned char>(daten[0]);
    if (erstes != 0x00 && erstes != 0xFF) return false;
    return std::memcmp(daten, daten + 1, size_t(anzahl - 1)) == 0;
}

// Reads the sections one after the other on a thread of its own, so that
// the card always has the next request while the previous section is hashed.
class Vorleser {
  public:
    struct Abschnitt {
        size_t k = 0;
        qint64 stelle = 0;
        qint64 c = 0;
        char* block = nullptr;
        bool vollstaendig = false;
    };

    Vorleser(int karte, std::vector<char*> puffer, qint64 umfang, qint64 sektorGroesse)
        : fd(karte), groesse(umfang), sektor(sektorGroesse), freie(std::move(puffer)),
          faden([this] { schleife(); }) {}
    ~Vorleser() {
        {
            std::lock_guard lock(sperre);
            schluss = true;
        }
        signal.notify_all();
        faden.join();
    }
    Vorleser(const Vorleser&) = delete;
    Vorleser& operator=(const Vorleser&) = delete;

    // The next section read; nothing when all are through.
    std::optional<Abschnitt> naechster() {
        std::unique_lock lock(sperre);
        signal.wait(lock, [this] { return !fertige.empty() || durch; });
        if (fertige.empty()) return std::nullopt;
        Abschnitt a = fertige.front();
        fertige.pop_front();
        return a;
    }

    void zurueck(char* block) {
        {
            std::lock_guard lock(sperre);
            freie.push_back(block);
        }
        signal.notify_all();
    }

  private:
    const int fd;
    const qint64 groesse;
    const qint64 sektor;
    std::mutex sperre;
    std::condition_variable signal;
    std::vector<char*> freie;
    std::deque<Abschnitt> fertige;
    bool schluss = false;
    bool durch = false;
    std::thread faden;

    void schleife() {
        qint64 stelle = 0;
        for (size_t k = 0; stelle < groesse; ++k) {
            char* block;
            {
                std::unique_lock lock(sperre);
                signal.wait(lock, [this] { return schluss || !freie.empty(); });
                if (schluss) return;
                block = freie.back();
                freie.pop_back();
            }
            const qint64 c = std::min(TF_BLOCK, groesse - stelle);
            const bool ganz = Kern::lieseGanz(fd, block, Image::aufSektor(c, sektor), stelle) >= c;
            {
                std::lock_guard lock(sperre);
                fertige.push_back({k, stelle, c, block, ganz});
                // A section that came up short ends the read-back.
                if (!ganz) durch = true;
            }
            signal.notify_all();
            if (!ganz) return;
            stelle += c;
        }
        {
            std::lock_guard lock(sperre);
            durch = true;
        }
        signal.notify_all();
    }
};

} // namespace

Image::Befund Image::zurueckLesen(Stand& stand, int fd, const std::vector<char*>& puffer,
                                  const std::vector<Sha256::Wert>& bloecke, qint64 groesse,
                                  const std::optional<Kern::Stoerung>& stoerung) {
    Befund befund;
    const qint64 sektor = Plattform::sektorGroesse(fd);
    Sha256 ganz, abschnitt, nochmal;

    // The section read before: where it starts, how long it is, whether its first read was right.
    struct Vorher {
        qint64 stelle = -1;
        qint64 c = 0;
        size_t k = 0;
        char* block = nullptr;
        bool richtig = false;
    } vorher;

    const auto bewerte = [&] {
        char* const block = vorher.block;
        const qint64 r = aufSektor(vorher.c, sektor);
        if (vorher.richtig) {
            if (befund.falsch > 0 && !leer(block, vorher.c)) befund.echterInhalt = true;
        } else {
            ++befund.falsch;
            if (befund.erster < 0) befund.erster = vorher.stelle;
            befund.letzter = vorher.stelle;
            if (leer(block, vorher.c)) ++befund.einheitlich;
            if (Kern::lieseGanz(fd, block, r, vorher.stelle) >= vorher.c) {
                nochmal.dazu(block, vorher.c);
                if (vorher.k < bloecke.size() && nochmal.ende() == bloecke[vorher.k])
                    ++befund.zweitRichtig;
            }
        }
        ++befund.abschnitte;
        const qint64 bis = vorher.stelle + vorher.c;
        stand.pruefeAbbruch();
        stand.schritt(QStringLiteral("Karte wird geprüft"),
                      QStringLiteral("%1 von %2")
                          .arg(Kern::groesse(double(bis)), Kern::groesse(double(groesse))),
                      double(bis) * 100.0 / double(groesse));
    };

    {
        // Declared after the buffers and before the hashing: leaving the block
        // stops the reader, then waits for the hashing of the last section.
        Nebenlauf ganzLauf, abschnittLauf;
        Vorleser vorleser(fd, puffer, groesse, sektor);
        while (const auto a = vorleser.naechster()) {
            ganzLauf.warte();
            abschnittLauf.warte();
            if (vorher.block) {
                bewerte();
                vorleser.zurueck(vorher.block);
            }
            if (!a->vollstaendig) throw TFFehler(UNVOLLSTAENDIG);
            char* const block = a->block;
            const qint64 stelle = a->stelle;
            const qint64 c = a->c;
            const size_t k = a->k;
            if (stoerung && stoerung->wechselnd() && stelle <= stoerung->ab &&
                stoerung->ab < stelle + c)
                std::memset(block + (stoerung->ab - stelle), 0xA5,
                            size_t(std::min<qint64>(4096, stelle + c - stoerung->ab)));

            vorher = {stelle, c, k, block, false};
            ganzLauf.los([&ganz, block, c] { ganz.dazu(block, c); });
            abschnittLauf.los([&abschnitt, &vorher, &bloecke, block, c, k] {
                abschnitt.dazu(block, c);
                vorher.richtig = k < bloecke.size() && abschnitt.ende() == bloecke[k];
            });
        }
        ganzLauf.warte();
        abschnittLauf.warte();
    }
    if (vorher.block) bewerte();
    befund.gesamt = ganz.ende();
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
                  .arg(b.abschnitte)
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
