#pragma once

#include "tests/support/httpserver/hintergrundserver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <optional>

// A small HTTP/1.1 server on 127.0.0.1 with byte ranges, for the faults that a
// real server does not produce on purpose. It runs on a thread of its own, so
// the test's thread can block in a download meanwhile; the test sets files,
// faults and a throttle at any time and reads what was asked.
class Pruefserver {
  public:
    enum class Art {
        Status,        // answer with `status` and a short body
        GanzeDatei,    // ignore the range: 200 with the whole file
        FalscherStart, // 206 whose Content-Range starts one byte later than asked
        ZuViel,        // 206 with 100 bytes more than asked
        HalbAbbrechen, // send half of the body, then close the connection
        Haengen,       // send half of the body, then nothing more
        Umleiten,      // 302 to `ziel` on this server
        Endlos,        // 200 without a length: the file, again and again, never ending
        RiesigerKopf,  // a header line of 1 MiB; the connection stays open after the body
    };

    struct Stoerung {
        Art art = Art::Status;
        int status = 503;
        int mal = -1;                  // requests it affects; -1: every one
        std::optional<qint64> abStart; // only requests whose range starts there
        std::optional<qint64> bisEnde; // only requests whose range ends there
        QString ziel;                  // for Umleiten
    };

    static Stoerung mitStatus(int status, int mal = -1) {
        Stoerung s;
        s.status = status;
        s.mal = mal;
        return s;
    }
    static Stoerung fehler(Art art, int mal = -1, std::optional<qint64> abStart = {}) {
        Stoerung s;
        s.art = art;
        s.mal = mal;
        s.abStart = abStart;
        return s;
    }

    struct Anfrage {
        QString pfad;
        QByteArray bereich; // the Range header as sent, empty when none
        QByteArray agent;
    };

    Pruefserver();
    ~Pruefserver();
    Pruefserver(const Pruefserver&) = delete;
    Pruefserver& operator=(const Pruefserver&) = delete;

    // "http://127.0.0.1:PORT/"
    QString basis() const;
    // `pfad` without the leading "/".
    void datei(const QString& pfad, const QByteArray& inhalt);
    void stoerung(const QString& pfad, const Stoerung& stoerung);
    void stoerungenLoeschen();
    // Bytes per second and connection; 0: as fast as possible.
    void bremse(qint64 bytesProSekunde);

    QList<Anfrage> anfragen() const;
    int verbindungen() const;

    // State shared with the server's thread.
    struct Zustand {
        mutable QMutex sperre;
        QHash<QString, QByteArray> dateien;
        QList<QPair<QString, Stoerung>> stoerungen;
        qint64 bremse = 0;
        QList<Anfrage> anfragen;
        int verbindungen = 0;
    };

  private:
    Zustand zustand;
    Hintergrundserver server; // after `zustand`: it ends first
};
