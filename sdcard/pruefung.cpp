#include "platform/plattform.h"
#include "sdcard/image.h"
#include "sdcard/nebenlauf.h"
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

} // namespace

Image::Befund Image::zurueckLesen(Stand& stand, int fd, const Puffer& puffer, const Puffer& zweiter,
                                  const std::vector<Sha256::Wert>& bloecke, qint64 groesse,
                                  const std::optional<Kern::Stoerung>& stoerung) {
    Befund befund;
    const qint64 sektor = Plattform::sektorGroesse(fd);
    Sha256 ganz, abschnitt, nochmal;
    char* lesen = puffer.daten();
    char* arbeit = zweiter.daten();

    // The section read before: where it starts, how long it is, whether its first read was right.
    struct Vorher {
        qint64 stelle = -1;
        qint64 c = 0;
        size_t k = 0;
        bool richtig = false;
    } vorher;

    const auto bewerte = [&](char* block) {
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
        // Declared after the buffers: leaving the block waits for their work.
        Nebenlauf ganzLauf, abschnittLauf;
        qint64 stelle = 0;
        for (size_t k = 0; stelle < groesse; ++k) {
            const qint64 c = std::min(TF_BLOCK, groesse - stelle);
            const bool vollstaendig = Kern::lieseGanz(fd, lesen, aufSektor(c, sektor), stelle) >= c;
            ganzLauf.warte();
            abschnittLauf.warte();
            if (vorher.stelle >= 0) bewerte(arbeit);
            if (!vollstaendig) throw TFFehler(UNVOLLSTAENDIG);
            if (stoerung && stoerung->wechselnd() && stelle <= stoerung->ab &&
                stoerung->ab < stelle + c)
                std::memset(lesen + (stoerung->ab - stelle), 0xA5,
                            size_t(std::min<qint64>(4096, stelle + c - stoerung->ab)));

            const char* block = lesen;
            vorher = {stelle, c, k, false};
            ganzLauf.los([&ganz, block, c] { ganz.dazu(block, c); });
            abschnittLauf.los([&abschnitt, &vorher, &bloecke, block, c, k] {
                abschnitt.dazu(block, c);
                vorher.richtig = k < bloecke.size() && abschnitt.ende() == bloecke[k];
            });
            stelle += c;
            std::swap(lesen, arbeit);
        }
        ganzLauf.warte();
        abschnittLauf.warte();
    }
    if (vorher.stelle >= 0) bewerte(arbeit);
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
