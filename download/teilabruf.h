#pragma once

#include "core/core.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <exception>
#include <mutex>

class QNetworkReply;

// One download in eight byte ranges written straight into a file of the final
// size. Every piece runs on a thread of its own with its own connection, so a
// piece that waits blocks only itself.
class TeilAbruf {
  public:
    using Uhr = std::chrono::steady_clock;

    TeilAbruf(Stand& stand, QUrl url, QString ziel, qint64 groesse, QString titel,
              const Takt& takt);
    TeilAbruf(const TeilAbruf&) = delete;
    TeilAbruf& operator=(const TeilAbruf&) = delete;

    // Returns when `ziel` holds the whole file; throws otherwise.
    void laden();

    bool hatFehler() const;
    void setzeFehler(std::exception_ptr neu);
    void dazu(qint64 n);

    // One attempt at one byte range.
    class Stueck {
      public:
        Stueck(TeilAbruf& abruf, int fd, qint64 pos, qint64 bis);
        Stueck(const Stueck&) = delete;
        Stueck& operator=(const Stueck&) = delete;

        void laden(const QUrl& adresse);

        TeilAbruf& abruf;
        const int fd;
        const qint64 bis; // last offset of the range, inclusive
        qint64 pos;       // next offset to write
        std::exception_ptr fehler;

      private:
        bool beantwortet = false;
        bool selbstAbgebrochen = false;

        void antwort(QNetworkReply& antwort);
        void daten(QNetworkReply& antwort);
        void abbrechen(QNetworkReply& antwort, std::exception_ptr grund);
    };

  private:
    Stand& stand;
    const QUrl url;
    const QString ziel;
    const qint64 groesse;
    const QString titel;
    const Takt& takt;

    mutable std::mutex sperre; // guards geladen and fehler
    qint64 geladen = 0;
    std::exception_ptr fehler;

    void alleStuecke(int fd, Uhr::time_point start);
    void fortschritt(Uhr::time_point start);
    void arbeiter(int fd, qint64 von, qint64 bis);
};
