#include "dashboard/dashboard.h"
#include "sdcard/entpackung.h"
#include "sdcard/kartenschritte.h"
#include "sdcard/sdcard.h"
#include "sdcard/verteilung.h"

#include <QSet>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

using namespace Kartenschritte;

namespace {

// How far a card has come; the slowest card is the one least far.
enum Stufe : int { vorbereiten, schreiben, pruefen, startdateien, durch };

// One card of the job: its own status, whose lines go to the job's log
// behind the card's name, and how it ended.
struct Karte {
    Karte(Stand& oben, const Medium& m) : medium(m), stand(oben, m.disk + QStringLiteral(": ")) {
        ausgang.disk = m.disk;
    }
    const Medium medium;
    Stand stand;
    std::atomic_int stufe = vorbereiten;
    Kartenausgang ausgang;
};

// What every card of the job is written with.
struct Vorgabe {
    const QJsonObject& geraet;
    const Imageangaben& angaben;
    bool auchVirtuell;
    const QString& code;
    const std::optional<WlanDaten>& wlan;
    const std::optional<QString>& werkzeugToken;
    const Takt& takt;
};

std::optional<QString> beschreibe(Karte& karte, int fd, Blockschlange<Kartenstueck>& stuecke,
                                  const Verteilung& verteilung, const Vorgabe& v) {
    Stand& s = karte.stand;
    karte.stufe = schreiben;
    // The proof's own buffers: the cards read back side by side.
    Blocklager lager(3, size_t(TF_BLOCK));
    return Image::schreibeKarte(
        s, stuecke, fd,
        [&]() -> const Geschrieben& {
            const Geschrieben& g = verteilung.bild();
            karte.stufe = pruefen;
            return g;
        },
        lager, v.angaben.sha, v.angaben.groesse, Kern::stoerung(v.auchVirtuell, karte.medium.disk));
}

// The whole way of one card, as a job with this card alone would go it; what
// fails ends this card only.
void bearbeite(Karte& karte, Blockschlange<Kartenstueck>& stuecke, const Verteilung& verteilung,
               const Vorgabe& v) {
    Stand& s = karte.stand;
    const QString& disk = karte.medium.disk;
    try {
        s.schritt(QStringLiteral("Karte wird vorbereitet"));
        pruefeKarte(v.geraet, karte.medium, v.auchVirtuell);
        s.log(QStringLiteral("Ziel: %1 · %2").arg(disk, karte.medium.anzeige));
        QString beitritt = v.code;
        const bool geholt = beitritt.isEmpty() && v.werkzeugToken;
        if (geholt) beitritt = Kern::boxCode(s, *v.werkzeugToken);
        s.pruefeAbbruch();
        aushaengen(s, disk, v.takt);
        s.pruefeAbbruch();
        s.schritt(QStringLiteral("Zugriff auf die Karte"),
                  QStringLiteral("macOS fragt nach dem Passwort eines Administrators."));
        Fd fd(Kern::roh(disk));
        const std::optional<QString> hinweis = beschreibe(karte, fd.get(), stuecke, verteilung, v);
        karte.stufe = startdateien;
        const Startdateien dateien =
            schreibeStartdateien(s, disk, std::move(fd), v.wlan, beitritt, v.takt);
        karte.ausgang.fertig = Ergebnis{QStringLiteral("SD-Karte fertig"),
                                        schlusstext(v.geraet, beitritt, geholt, dateien, hinweis)};
        s.log(karte.ausgang.fertig->titel + QStringLiteral(" · ") + karte.ausgang.fertig->text);
    } catch (const std::exception& e) {
        karte.ausgang.fehler = fehlerText(e);
    } catch (...) {
        karte.ausgang.fehler = QStringLiteral("Unerwarteter Fehler. Bitte noch einmal starten.");
    }
    if (!karte.ausgang.fertig) {
        // The decoding no longer waits for this card.
        stuecke.stoppen();
        s.log(QStringLiteral("FEHLER: ") + karte.ausgang.fehler);
    }
    karte.stufe = durch;
}

// The job's progress is the slowest card's.
void zeigeLangsamste(Stand& stand, const std::deque<Karte>& karten) {
    const Karte* langsamste = nullptr;
    StandBild bild;
    for (const Karte& k : karten) {
        if (k.stufe == durch) continue;
        const StandBild b = k.stand.lesen();
        if (!langsamste || k.stufe < langsamste->stufe ||
            (k.stufe == langsamste->stufe && b.prozent < bild.prozent)) {
            langsamste = &k;
            bild = b;
        }
    }
    if (!langsamste) return;
    QString text = langsamste->medium.disk + QStringLiteral(": ") + bild.schritt;
    if (!bild.text.isEmpty()) text += QStringLiteral(" · ") + bild.text;
    stand.schritt(QStringLiteral("Karten werden beschrieben und geprüft"), text, bild.prozent);
}

// Refuses what no card could be written with, before anything is fetched.
void pruefeAuswahl(const QList<Medium>& medien, const Imageangaben& angaben, const QString& code) {
    if (!code.isEmpty())
        throw TFFehler(QStringLiteral("Ein eingetippter Beitrittscode gilt nur für eine Box. Bitte "
                                      "nur eine Karte wählen oder das Codefeld leeren."));
    QSet<QString> gesehen;
    for (const Medium& m : medien) {
        if (gesehen.contains(m.disk))
            throw TFFehler(QStringLiteral("Die Karte %1 ist zweimal gewählt. Bitte jede Karte nur "
                                          "einmal wählen.")
                               .arg(m.disk));
        gesehen.insert(m.disk);
        if (m.bytes < angaben.groesse)
            throw TFFehler(QStringLiteral("Die Karte %1 ist zu klein: Das Image braucht %2. Bitte "
                                          "diese Karte weglassen oder eine größere nehmen.")
                               .arg(m.disk, Kern::groesse(double(angaben.groesse))));
    }
}

// Runs the cards side by side until every one has ended; meanwhile it shows
// the slowest card's progress, and a cancel stops every card's queue.
void fuehreAus(Stand& stand, std::deque<Karte>& karten, Verteilung& verteilung, const Vorgabe& v) {
    std::mutex sperre;
    std::condition_variable ende;
    size_t offen = karten.size();
    std::vector<Faden> faeden;
    for (size_t k = 0; k < karten.size(); ++k)
        faeden.emplace_back([&, k] {
            bearbeite(karten[k], verteilung.stuecke(k), verteilung, v);
            std::lock_guard lock(sperre);
            --offen;
            ende.notify_all();
        });
    bool gestoppt = false;
    std::unique_lock lock(sperre);
    while (!ende.wait_for(lock, std::chrono::milliseconds(100), [&] { return offen == 0; })) {
        lock.unlock();
        if (!gestoppt && stand.abbruch()) {
            verteilung.stoppen(std::make_exception_ptr(TFFehler(QStringLiteral("Abgebrochen."))));
            gestoppt = true;
        }
        zeigeLangsamste(stand, karten);
        lock.lock();
    }
    lock.unlock();
    for (Faden& f : faeden)
        f.warten();
}

QString nichtFertig(qsizetype fehlen, qsizetype alle) {
    const QString zahl = fehlen == 1
                             ? QStringLiteral("Eine von %1 Karten ist").arg(alle)
                             : QStringLiteral("%1 von %2 Karten sind").arg(fehlen).arg(alle);
    return zahl + QStringLiteral(" nicht fertig. Der Grund steht bei jeder Karte; diese Karten "
                                 "bitte noch einmal beschreiben oder durch andere ersetzen.");
}

} // namespace

void Kartenschritte::vieleKarten(Stand& stand, const QJsonObject& geraet, const QString& basis,
                                 const QList<Medium>& medien, bool auchVirtuell,
                                 const QString& code, const std::optional<WlanDaten>& wlan,
                                 const std::optional<QString>& werkzeugToken, const Takt& takt,
                                 Vorlauf* vorlauf) {
    if (wlan)
        if (const auto meldung = Kern::wlanFehler(wlan->name, wlan->passwort))
            throw TFFehler(*meldung);
    const Imageangaben angaben = imageAngaben(geraet, medien.front());
    pruefeAuswahl(medien, angaben, code);

    // Every card belongs to this job alone until it is ejected.
    std::vector<Dateisperre> besitz;
    for (const Medium& m : medien) {
        try {
            besitz.push_back(sperreKarte(m.disk));
        } catch (const std::exception& e) {
            throw TFFehler(m.disk + QStringLiteral(": ") + fehlerText(e));
        }
    }

    stand.log(QStringLiteral("Gerät: %1 · Image: %2")
                  .arg(Kern::feld<QString>(geraet, QStringLiteral("name")).value_or(QString()),
                       Kern::feld<QString>(angaben.image, QStringLiteral("titel"))
                           .value_or(QStringLiteral("Image"))));
    // One decoding for all cards; it goes on while the cards are prepared.
    const std::unique_ptr<Entpackung> entpackung =
        entpackeImage(stand, angaben, basis, takt, vorlauf);
    Verteilung verteilung(*entpackung, size_t(medien.size()), angaben.groesse, angaben.sha);
    std::deque<Karte> karten;
    for (const Medium& m : medien)
        karten.emplace_back(stand, m);
    stand.schritt(QStringLiteral("Karten werden beschrieben und geprüft"));
    fuehreAus(stand, karten, verteilung,
              Vorgabe{geraet, angaben, auchVirtuell, code, wlan, werkzeugToken, takt});

    qsizetype fehlen = 0;
    for (const Karte& k : karten) {
        stand.setzeKarte(k.ausgang);
        if (!k.ausgang.fertig) ++fehlen;
    }
    if (fehlen > 0) {
        const QString satz = nichtFertig(fehlen, static_cast<qsizetype>(karten.size()));
        throw TFFehler(stand.abbruch() ? QStringLiteral("Abgebrochen. ") + satz : satz);
    }
    stand.setzeErgebnis(Ergebnis{
        QStringLiteral("SD-Karten fertig"),
        QStringLiteral("Alle %1 SD-Karten sind geschrieben und geprüft.").arg(karten.size())});
}
