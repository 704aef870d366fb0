#include "download/teilabruf.h"

#include "core/blockschlange.h"
#include "download/download.h"
#include "download/netz.h"
#include "download/speicherfehler.h"
#include "platform/plattform.h"

#include <QFile>
#include <QScopeGuard>
#include <chrono>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Uhr = TeilAbruf::Uhr;

constexpr int VERSUCHE = 5;
constexpr auto MELDEABSTAND = std::chrono::milliseconds(500); // between progress reports
// What Qt may hold of one piece's response before we have written it.
constexpr qint64 LESEPUFFER = 256 * 1024;

double sekundenSeit(Uhr::time_point start) {
    return std::chrono::duration<double>(Uhr::now() - start).count();
}

// The pieces fill a file of their own that takes the final name only when all
// are in, so a partial file under that name never has holes that a single
// stream would take for data. Its name still ends in ".teil", so that the
// cleanup treats one left behind by a killed run as a partial download.
QString stueckDatei(const QString& ziel) {
    const QString endung = QStringLiteral(".teil");
    return (ziel.endsWith(endung) ? ziel.chopped(endung.size()) : ziel) +
           QStringLiteral(".stuecke") + endung;
}

} // namespace

TeilAbruf::TeilAbruf(Stand& status, QUrl adresse, QString datei, qint64 bytes, QString ueberschrift,
                     const Takt& waits)
    : stand(status), url(std::move(adresse)), ziel(std::move(datei)), groesse(bytes),
      titel(std::move(ueberschrift)), takt(waits) {}

bool TeilAbruf::hatFehler() const {
    std::lock_guard lock(sperre);
    return bool(fehler);
}

void TeilAbruf::setzeFehler(std::exception_ptr neu) {
    std::lock_guard lock(sperre);
    if (!fehler) fehler = std::move(neu);
}

void TeilAbruf::dazu(qint64 n) {
    std::lock_guard lock(sperre);
    geladen += n;
}

void TeilAbruf::laden() {
    const QString stuecke = stueckDatei(ziel);
    const Fd datei(::open(QFile::encodeName(stuecke).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const int fd = datei.get();
    if (fd < 0) throw TFFehler(QStringLiteral("Zwischenspeicher nicht beschreibbar."));
    // A ranged download starts from zero every time: what it leaves is of no use.
    auto wegDamit = qScopeGuard([&] { QFile::remove(stuecke); });
    if (::ftruncate(fd, off_t(groesse)) != 0) {
        throw TFFehler(QStringLiteral("Zu wenig Platz auf dem Mac (%1 nötig).")
                           .arg(Kern::groesse(double(groesse))));
    }

    const auto start = Uhr::now();
    alleStuecke(fd, start);

    std::exception_ptr ende;
    {
        std::lock_guard lock(sperre);
        ende = fehler;
    }
    if (stand.abbruch()) throw TFFehler(QStringLiteral("Abgebrochen."));
    if (ende) std::rethrow_exception(ende);
    // The bytes reach the disk before a name calls the file whole; the
    // cache flushes its folder when it files the checked entry.
    if (!Plattform::dateiFlush(fd)) throw Grenzfehler(nichtGesichert(errno, groesse));
    if (::rename(QFile::encodeName(stuecke).constData(), QFile::encodeName(ziel).constData()) != 0)
        throw TFFehler(QStringLiteral("Zwischenspeicher nicht beschreibbar."));
    wegDamit.dismiss();
    const qint64 schnitt = qint64(double(groesse) / 1048576.0 / std::max(sekundenSeit(start), 1.0));
    stand.log(titel + QStringLiteral(": ") + QString::number(TF_TEILE) +
              QStringLiteral(" Verbindungen, ") + QString::number(schnitt) +
              QStringLiteral(" MB/s"));
}

// Runs one worker per range and shows the progress every half second until
// all have ended. Each worker reports its end through the queue.
void TeilAbruf::alleStuecke(int fd, Uhr::time_point start) {
    const qint64 stueckLaenge = (groesse + TF_TEILE - 1) / TF_TEILE;
    Blockschlange<qint64> beendet{size_t(TF_TEILE)};
    std::vector<Faden> arbeiterListe;
    for (qint64 k = 0; k < TF_TEILE; ++k) {
        const qint64 von = k * stueckLaenge;
        const qint64 bis = std::min((k + 1) * stueckLaenge, groesse) - 1;
        if (von > bis) continue;
        arbeiterListe.emplace_back([this, fd, von, bis, k, &beendet] {
            arbeiter(fd, von, bis);
            beendet.rein(k);
        });
    }
    auto offen = arbeiterListe.size();
    for (auto melden = Uhr::now() + MELDEABSTAND; offen > 0;) {
        const auto rest = melden - Uhr::now();
        if (rest > Uhr::duration::zero() && beendet.raus(rest)) {
            --offen;
            continue;
        }
        fortschritt(start);
        melden = Uhr::now() + MELDEABSTAND;
    }
}

void TeilAbruf::fortschritt(Uhr::time_point start) {
    qint64 bisher;
    {
        std::lock_guard lock(sperre);
        bisher = geladen;
    }
    const double sekunden = sekundenSeit(start);
    const qint64 tempo = sekunden > 1 ? qint64(double(bisher) / 1048576.0 / sekunden) : 0;
    stand.schritt(titel,
                  Kern::groesse(double(bisher)) + QStringLiteral(" von ") +
                      Kern::groesse(double(groesse)) + QStringLiteral(" · ") +
                      QString::number(tempo) + QStringLiteral(" MB/s"),
                  std::min(double(bisher) * 100 / double(groesse), 100.0));
}

void TeilAbruf::arbeiter(int fd, qint64 von, qint64 bis) {
    if (stand.abbruch()) return;
    for (int versuch = 1; versuch <= VERSUCHE; ++versuch) {
        if (hatFehler()) return;
        Stueck stueck(*this, fd, von, bis);
        stueck.laden(url);
        if (stueck.pos > bis) return;
        if (versuch == VERSUCHE) {
            setzeFehler(stueck.fehler ? stueck.fehler
                                      : std::make_exception_ptr(
                                            TFFehler(QStringLiteral("Verbindung abgebrochen"))));
            return;
        }
        // The next attempt asks only for what is still missing.
        von = stueck.pos;
        if (!Kern::ruhe(takt.stueckPause, [this] { return stand.abbruch() || hatFehler(); }))
            return;
    }
}

TeilAbruf::Stueck::Stueck(TeilAbruf& ganz, int datei, qint64 von, qint64 ende)
    : abruf(ganz), fd(datei), bis(ende), pos(von) {}

void TeilAbruf::Stueck::laden(const QUrl& adresse) {
    QNetworkRequest anfrage = Netz::anfrage(adresse, abruf.takt.datenFrist);
    anfrage.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(pos) + '-' +
                                      QByteArray::number(bis));
    // Over TLS, HTTP/2 would put all pieces on one connection.
    anfrage.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    bool ohneKopf = false;
    Netz::hole(
        anfrage, LESEPUFFER,
        [&](QNetworkReply& antwort) {
            if (!beantwortet) this->antwort(antwort);
            if (!fehler) daten(antwort);
        },
        [&](QNetworkReply& antwort) {
            if (ohneKopf && !fehler)
                fehler = std::make_exception_ptr(TFFehler(Netz::kopfFehlt(abruf.takt.kopfFrist)));
            if (!beantwortet && !fehler && Netz::status(antwort)) this->antwort(antwort);
            if (!fehler && beantwortet && antwort.isOpen()) daten(antwort);
            if (!fehler && antwort.error() != QNetworkReply::NoError)
                fehler = std::make_exception_ptr(
                    Netz::transportFehler(antwort, selbstAbgebrochen, abruf.takt.datenFrist));
        },
        [&] {
            if (!abruf.stand.abbruch() && !abruf.hatFehler()) return false;
            selbstAbgebrochen = true;
            return true;
        },
        abruf.takt.kopfFrist, &ohneKopf);
}

void TeilAbruf::Stueck::antwort(QNetworkReply& antwort) {
    beantwortet = true;
    const int status = Netz::status(antwort).value_or(0);
    const QByteArray bereich = antwort.rawHeader("Content-Range");
    const QByteArray erwartet = QByteArray("bytes ") + QByteArray::number(pos) + '-';
    if (status != 206 || !bereich.startsWith(erwartet))
        abbrechen(antwort,
                  std::make_exception_ptr(TFFehler(
                      QStringLiteral("Der Server liefert keine Teile (HTTP %1).").arg(status))));
}

void TeilAbruf::Stueck::daten(QNetworkReply& antwort) {
    // readAll hands over Qt's received blocks without copying them again.
    for (QByteArray teil = antwort.readAll(); !teil.isEmpty(); teil = antwort.readAll()) {
        const qint64 n = teil.size();
        if (pos + n - 1 > bis) {
            abbrechen(antwort, std::make_exception_ptr(
                                   TFFehler(QStringLiteral("Der Server liefert zu viel."))));
            return;
        }
        if (const int fehlerNummer = schreibeAlles(fd, teil.constData(), n, pos)) {
            abbrechen(antwort, std::make_exception_ptr(
                                   TFFehler(speicherfehler(fehlerNummer, abruf.groesse))));
            return;
        }
        pos += n;
        abruf.dazu(n);
    }
}

void TeilAbruf::Stueck::abbrechen(QNetworkReply& antwort, std::exception_ptr grund) {
    if (!fehler) fehler = std::move(grund);
    selbstAbgebrochen = Netz::beenden(antwort);
}
