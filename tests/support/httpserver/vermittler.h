#pragma once

#include "tests/support/httpserver/hintergrundserver.h"
#include "tests/support/programmlauf.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

// A forwarding HTTP proxy on 127.0.0.1, as a workshop network puts one in
// front of the internet. It alone knows the host names in `namen` (each one a
// port on 127.0.0.1), so a request to such a name that arrives at all went
// through it. Plain HTTP only; every connection carries one request.
class Vermittler {
  public:
    explicit Vermittler(const QHash<QString, quint16>& namen);
    ~Vermittler();
    Vermittler(const Vermittler&) = delete;
    Vermittler& operator=(const Vermittler&) = delete;

    // "http://127.0.0.1:PORT", as http_proxy takes it.
    QString adresse() const;
    // The first line of every request it was asked to forward, as sent.
    QStringList anfragen() const;

    // State shared with the proxy's thread.
    struct Zustand {
        mutable QMutex sperre;
        QHash<QString, quint16> namen;
        QStringList anfragen;
    };

  private:
    Zustand zustand;
    Hintergrundserver server; // after `zustand`: it ends first
};

// A child's environment in which `variable` (http_proxy or HTTP_PROXY) names
// the proxy at `adresse` and no other proxy variable is set.
Umgebung proxyUmgebung(const QString& variable, const QString& adresse);
