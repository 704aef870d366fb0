#pragma once

#include <QString>
#include <QThread>
#include <functional>

class QTcpSocket;
class HintergrundDienst;

// A TCP server on 127.0.0.1 on a thread of its own, so that the test's thread
// can block in a download meanwhile. `annehmen` runs on that thread for every
// new connection; the server owns the socket and cuts it off when it ends.
class Hintergrundserver {
  public:
    using Annahme = std::function<void(QTcpSocket*)>;

    // `name` names the thread, for a debugger.
    Hintergrundserver(const QString& name, Annahme annehmen);
    ~Hintergrundserver();
    Hintergrundserver(const Hintergrundserver&) = delete;
    Hintergrundserver& operator=(const Hintergrundserver&) = delete;

    quint16 port() const { return port_; }

  private:
    QThread faden;
    HintergrundDienst* dienst = nullptr;
    quint16 port_ = 0;
};
