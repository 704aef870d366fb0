#include "download/abruf.h"

#include "download/download.h"
#include "download/netz.h"
#include "download/speicherfehler.h"

#include <QFile>
#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// What Qt may hold of a response before we have taken it: received data goes
// to the file as it arrives, never into memory as a whole.
constexpr qint64 LESEPUFFER = 1024 * 1024;

} // namespace

Abruf::Abruf(Stand& status, QString datei, QString ueberschrift, qint64 schonDa, qint64 bytes,
             const Takt& waits, const Kern::Ladegrenzen& rahmen)
    : stand(status), ziel(std::move(datei)), titel(std::move(ueberschrift)), vorhanden(schonDa),
      groesse(bytes), gelistet(std::max<qint64>(bytes, 0)), takt(waits), grenzen(rahmen) {}

Abruf::~Abruf() {
    schliessen();
}

void Abruf::laden(const QUrl& url) {
    QNetworkRequest anfrage = Netz::anfrage(url, takt.datenFrist);
    if (vorhanden > 0)
        anfrage.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(vorhanden) + '-');

    bool ohneKopf = false;
    Netz::hole(
        anfrage, LESEPUFFER,
        [&](QNetworkReply& antwort) {
            if (!beantwortet) this->antwort(antwort);
            if (!fehler && handle.offen()) daten(antwort);
        },
        [&](QNetworkReply& antwort) {
            if (ohneKopf && !fehler)
                fehler = std::make_exception_ptr(TFFehler(Netz::kopfFehlt(takt.kopfFrist)));
            if (!beantwortet && !fehler && Netz::status(antwort)) this->antwort(antwort);
            if (!fehler && handle.offen() && antwort.isOpen()) daten(antwort);
            // A body that ends before its announced length is a dropped
            // connection, whether or not Qt noticed the close.
            const auto qtFehler = antwort.error();
            if (!fehler && !selbstAbgebrochen && angekuendigt >= 0 && fertig < angekuendigt &&
                (qtFehler == QNetworkReply::NoError ||
                 qtFehler == QNetworkReply::RemoteHostClosedError))
                fehler =
                    std::make_exception_ptr(TFFehler(QStringLiteral("Verbindung abgebrochen")));
            if (!fehler && qtFehler != QNetworkReply::NoError)
                fehler = std::make_exception_ptr(
                    Netz::transportFehler(antwort, selbstAbgebrochen, takt.datenFrist));
            if (!fehler && !beantwortet)
                fehler = std::make_exception_ptr(TFFehler(QStringLiteral("HTTP 0")));
        },
        [&] {
            if (!stand.abbruch()) return false;
            selbstAbgebrochen = true;
            return true;
        },
        takt.kopfFrist, &ohneKopf);
    schliessen();
    if (verwerfen) QFile::remove(ziel);

    stand.pruefeAbbruch();
    if (fehler) std::rethrow_exception(fehler);
}

void Abruf::antwort(QNetworkReply& antwort) {
    beantwortet = true;
    const int status = Netz::status(antwort).value_or(0);
    if (status != 200 && status != 206) {
        // A resume past the server's end can never succeed; the next attempt
        // starts from zero instead.
        if (status == 416 && vorhanden > 0) QFile::remove(ziel);
        abbrechen(antwort,
                  std::make_exception_ptr(TFFehler(QStringLiteral("HTTP %1").arg(status))));
        return;
    }
    const bool fortsetzen = status == 206 && vorhanden > 0;
    if (!fortsetzen) vorhanden = 0;
    const QVariant laenge = antwort.header(QNetworkRequest::ContentLengthHeader);
    if (laenge.isValid() && laenge.toLongLong() >= 0)
        angekuendigt = vorhanden + laenge.toLongLong();
    // Refused before the file is touched, so a good partial file stays.
    if (gelistet > 0 && angekuendigt > gelistet) {
        zuViel(antwort);
        return;
    }
    const QByteArray name = QFile::encodeName(ziel);
    if (fortsetzen)
        handle = Fd(::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC));
    else
        handle = Fd(::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (groesse < 1)
        groesse = vorhanden + std::max<qint64>(0, laenge.isValid() ? laenge.toLongLong() : 0);
    fertig = vorhanden;
    if (!handle.offen())
        abbrechen(antwort, std::make_exception_ptr(TFFehler(speicherfehler(errno, groesse))));
    else if (gelistet == 0 && angekuendigt > grenzen.ohneGroesse)
        grenzeErreicht(antwort, ohneGroesseZuGross(grenzen.ohneGroesse));
}

void Abruf::daten(QNetworkReply& antwort) {
    qint64 dazu = 0;
    // readAll hands over Qt's received blocks without copying them again.
    for (QByteArray teil = antwort.readAll(); !teil.isEmpty(); teil = antwort.readAll()) {
        if (gelistet > 0 && fertig + dazu + teil.size() > gelistet) {
            zuViel(antwort);
            break;
        }
        if (gelistet == 0 && !imRahmen(antwort, fertig + dazu + teil.size(), teil.size())) break;
        if (const int fehlerNummer = schreibeAlles(handle.get(), teil.constData(), teil.size())) {
            abbrechen(antwort,
                      std::make_exception_ptr(TFFehler(speicherfehler(fehlerNummer, groesse))));
            return;
        }
        dazu += teil.size();
    }
    if (dazu == 0) return;
    fertig += dazu;
    if (groesse >= 1)
        stand.schritt(titel,
                      Kern::groesse(double(fertig)) + QStringLiteral(" von ") +
                          Kern::groesse(double(groesse)),
                      std::min(double(fertig) * 100 / double(groesse), 100.0));
}

void Abruf::abbrechen(QNetworkReply& antwort, std::exception_ptr grund) {
    if (!fehler) fehler = std::move(grund);
    selbstAbgebrochen = Netz::beenden(antwort);
}

// The file never grows past the size the device list names.
void Abruf::zuViel(QNetworkReply& antwort) {
    abbrechen(antwort,
              std::make_exception_ptr(TFFehler(QStringLiteral("Der Server liefert zu viel."))));
}

// A file without a listed size stays within the ceiling and leaves the disk
// its reserve.
bool Abruf::imRahmen(QNetworkReply& antwort, qint64 gesamt, qint64 neu) {
    if (gesamt > grenzen.ohneGroesse) {
        grenzeErreicht(antwort, ohneGroesseZuGross(grenzen.ohneGroesse));
        return false;
    }
    struct statvfs platz {};
    if (::fstatvfs(handle.get(), &platz) != 0) return true; // the write itself will tell
    const double frei = double(platz.f_bavail) * double(platz.f_frsize);
    if (frei - double(neu) >= double(grenzen.reserve)) return true;
    grenzeErreicht(antwort, reserveErreicht(grenzen.reserve));
    return false;
}

void Abruf::grenzeErreicht(QNetworkReply& antwort, const Grenzfehler& grund) {
    verwerfen = true;
    abbrechen(antwort, std::make_exception_ptr(grund));
}

void Abruf::schliessen() {
    handle.schliessen();
}
