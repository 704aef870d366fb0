#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

// One request exactly as it arrived.
struct EmpfangeneAnfrage {
    QByteArray methode;
    QByteArray pfad;
    QList<QPair<QByteArray, QByteArray>> kopfzeilen; // in arrival order, names as sent
    QByteArray koerper;

    // The first header of that name (case-insensitive); empty when missing.
    QByteArray kopf(const QByteArray& name) const;
    bool hatKopf(const QByteArray& name) const;
};

struct HttpAntwort {
    int status = 200;
    QByteArray koerper;
    QByteArray inhaltsart = "application/json";
    int verzoegerungMs = 0;            // the answer is sent this much later
    QList<QByteArray> kopfzeilen = {}; // further header lines, "Name: Wert"
    // When set, the answer waits (after the delay) until this returns true.
    std::function<bool()> bereit = {};
};

// A small HTTP/1.1 server (Content-Length bodies, keep-alive) on a thread of
// its own. The handler runs on that thread, one request at a time.
class HttpDienst {
  public:
    using Bearbeiter = std::function<HttpAntwort(const EmpfangeneAnfrage&)>;

    explicit HttpDienst(Bearbeiter bearbeiter);
    ~HttpDienst();
    HttpDienst(const HttpDienst&) = delete;
    HttpDienst& operator=(const HttpDienst&) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one. Returns the port, 0 on failure.
    quint16 starten(quint16 port = 0);
    void beenden();

  private:
    class Faden;
    Bearbeiter bearbeiter;
    std::unique_ptr<Faden> faden;
};
