#pragma once

#include "core/core.h"
#include "download/download.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <exception>

class QNetworkReply;
class Grenzfehler;

// One resumable single-stream download into a partial file. The transfer runs
// in the calling thread, which alone it blocks.
class Abruf {
  public:
    // `vorhanden`: bytes already in `ziel` to resume after; `groesse` below 1
    // means unknown, and then `grenzen` bound the file.
    Abruf(Stand& stand, QString ziel, QString titel, qint64 vorhanden, qint64 groesse,
          const Takt& takt, const Kern::Ladegrenzen& grenzen = {});
    ~Abruf();
    Abruf(const Abruf&) = delete;
    Abruf& operator=(const Abruf&) = delete;

    // Returns when `ziel` holds the whole response; throws otherwise.
    void laden(const QUrl& url);

  private:
    Stand& stand;
    const QString ziel;
    const QString titel;
    qint64 vorhanden;
    qint64 groesse;
    const qint64 gelistet; // the size from the device list, the most `ziel` may hold; 0: unknown
    qint64 fertig = 0;
    qint64 angekuendigt = -1; // where the body ends by its Content-Length; -1 when unannounced
    Fd handle;
    std::exception_ptr fehler;
    const Takt& takt;
    const Kern::Ladegrenzen grenzen;

    bool beantwortet = false;
    bool verwerfen = false;    // the partial file is of no use and goes at the end
    bool vollstaendig = false; // all listed bytes are in; the rest of the transfer is not wanted
    bool selbstAbgebrochen = false;

    void antwort(QNetworkReply& antwort);
    void daten(QNetworkReply& antwort);
    void abbrechen(QNetworkReply& antwort, std::exception_ptr grund);
    void zuViel(QNetworkReply& antwort);
    bool imRahmen(QNetworkReply& antwort, qint64 gesamt, qint64 neu);
    void grenzeErreicht(QNetworkReply& antwort, const Grenzfehler& grund);
    void schliessen();
};
