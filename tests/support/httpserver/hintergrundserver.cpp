/*
 * Runs a listening TCP server on a second thread with its own event loop. The constructor starts
 * the thread, moves the service object there and waits for the port; the destructor takes the
 * service down on that same thread before it stops the loop.
 */
#include "tests/support/httpserver/hintergrundserver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// Lives on the server's thread; everything of Qt's network there is its own.
class HintergrundDienst : public QObject {
  public:
    explicit HintergrundDienst(Hintergrundserver::Annahme annehmen)
        : annahme(std::move(annehmen)) {}

    quint16 starten() {
        server = new QTcpServer(this);
        server->listen(QHostAddress::LocalHost, 0);
        connect(server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server->nextPendingConnection()) {
                // Taken over from the QTcpServer, so that beenden() finds the sockets here and can
                // abort them before the server goes.
                s->setParent(this);
                annahme(s);
            }
        });
        return server->serverPort();
    }

    void beenden() {
        for (QTcpSocket* s : findChildren<QTcpSocket*>())
            s->abort();
        delete server;
        server = nullptr;
    }

  private:
    Hintergrundserver::Annahme annahme;
    QTcpServer* server = nullptr;
};

Hintergrundserver::Hintergrundserver(const QString& name, Annahme annehmen) {
    faden.setObjectName(name);
    faden.start();
    dienst = new HintergrundDienst(std::move(annehmen));
    dienst->moveToThread(&faden);
    // Blocks until starten() has run, so port_ is set before the constructor returns.
    QMetaObject::invokeMethod(
        dienst, [this] { port_ = dienst->starten(); }, Qt::BlockingQueuedConnection);
}

Hintergrundserver::~Hintergrundserver() {
    QMetaObject::invokeMethod(
        dienst,
        [this] {
            dienst->beenden();
            delete dienst;
        },
        Qt::BlockingQueuedConnection);
    faden.quit();
    faden.wait();
}
