#include "tests/support/httpserver/vermittler.h"
#include "tests/support/statuszeile.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace {

// A head with `ersteZeile` in front and its connection lines replaced by
// "Connection: close", so that each side ends the connection after one exchange.
QByteArray ohneVerbindungszeilen(const QList<QByteArray>& zeilen, const QByteArray& ersteZeile) {
    QByteArray kopf = ersteZeile + "\r\n";
    for (qsizetype i = 1; i < zeilen.size(); ++i) {
        const QByteArray name = zeilen[i].left(zeilen[i].indexOf(':')).trimmed().toLower();
        if (name == "connection" || name == "proxy-connection" || name == "keep-alive") continue;
        kopf += zeilen[i] + "\r\n";
    }
    return kopf + "Connection: close\r\n\r\n";
}

} // namespace

// One client connection and the connection to the server it asked for.
class Weiterleitung : public QObject {
  public:
    Weiterleitung(QTcpSocket* verbindung, Vermittler::Zustand& geteilt)
        : QObject(verbindung), zustand(geteilt), kunde(verbindung) {
        connect(kunde, &QTcpSocket::readyRead, this, [this] { vomKunden(); });
        connect(kunde, &QTcpSocket::disconnected, this, [this] {
            if (server) server->disconnectFromHost();
            this->kunde->deleteLater();
        });
    }

  private:
    Vermittler::Zustand& zustand;
    QTcpSocket* kunde;
    QPointer<QTcpSocket> server;
    QByteArray anfrageKopf;
    QByteArray antwortKopf;
    bool antwortKopfDurch = false;

    void vomKunden() {
        if (server) {
            server->write(kunde->readAll());
            return;
        }
        anfrageKopf += kunde->readAll();
        const qsizetype ende = anfrageKopf.indexOf("\r\n\r\n");
        if (ende < 0) return;
        const QByteArray rest = anfrageKopf.mid(ende + 4);
        const QList<QByteArray> zeilen = anfrageKopf.left(ende).split('\n');
        const QList<QByteArray> erste = zeilen.value(0).trimmed().split(' ');
        const QUrl ziel(QString::fromLatin1(erste.value(1)));
        quint16 port = 0;
        {
            QMutexLocker lock(&zustand.sperre);
            zustand.anfragen.append(QString::fromLatin1(zeilen.value(0).trimmed()));
            port = zustand.namen.value(ziel.host(), 0);
        }
        if (erste.size() != 3 || port == 0) return abweisen();
        QList<QByteArray> bereinigt;
        for (const QByteArray& z : zeilen)
            bereinigt.append(z.trimmed());
        const QByteArray pfad = ziel.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        const QByteArray kopf = ohneVerbindungszeilen(
            bereinigt, erste[0] + ' ' + (pfad.isEmpty() ? QByteArray("/") : pfad) + ' ' + erste[2]);

        server = new QTcpSocket(this);
        connect(server, &QTcpSocket::readyRead, this, [this] { vomServer(); });
        connect(server, &QTcpSocket::disconnected, this, [this] { kundeSchliessen(); });
        connect(server, &QTcpSocket::errorOccurred, this, [this] {
            if (!antwortKopfDurch) abweisen();
        });
        server->connectToHost(QHostAddress::LocalHost, port);
        server->write(kopf + rest);
    }

    void vomServer() {
        if (antwortKopfDurch) {
            kunde->write(server->readAll());
            return;
        }
        antwortKopf += server->readAll();
        const qsizetype ende = antwortKopf.indexOf("\r\n\r\n");
        if (ende < 0) return;
        antwortKopfDurch = true;
        QList<QByteArray> zeilen;
        for (const QByteArray& z : antwortKopf.left(ende).split('\n'))
            zeilen.append(z.trimmed());
        kunde->write(ohneVerbindungszeilen(zeilen, zeilen.value(0)) + antwortKopf.mid(ende + 4));
        antwortKopf.clear();
    }

    void abweisen() {
        kunde->write(statuszeile(502) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        kundeSchliessen();
    }

    void kundeSchliessen() {
        if (server && server->bytesAvailable() > 0) vomServer();
        kunde->disconnectFromHost();
    }
};

// Lives on the proxy's thread.
class VermittlerDienst : public QObject {
  public:
    explicit VermittlerDienst(Vermittler::Zustand& geteilt) : zustand(geteilt) {}

    void starten() {
        server = new QTcpServer(this);
        server->listen(QHostAddress::LocalHost, 0);
        {
            QMutexLocker lock(&zustand.sperre);
            zustand.port = server->serverPort();
        }
        connect(server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server->nextPendingConnection()) {
                s->setParent(this);
                new Weiterleitung(s, zustand);
            }
        });
    }

    void beenden() {
        for (QTcpSocket* s : findChildren<QTcpSocket*>())
            s->abort();
        delete server;
        server = nullptr;
    }

  private:
    Vermittler::Zustand& zustand;
    QTcpServer* server = nullptr;
};

Vermittler::Vermittler(const QHash<QString, quint16>& namen) {
    zustand.namen = namen;
    faden.setObjectName(QStringLiteral("Vermittler"));
    faden.start();
    dienst = new VermittlerDienst(zustand);
    dienst->moveToThread(&faden);
    QMetaObject::invokeMethod(
        dienst, [this] { dienst->starten(); }, Qt::BlockingQueuedConnection);
}

Vermittler::~Vermittler() {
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

QString Vermittler::adresse() const {
    QMutexLocker lock(&zustand.sperre);
    return QStringLiteral("http://127.0.0.1:%1").arg(zustand.port);
}

QStringList Vermittler::anfragen() const {
    QMutexLocker lock(&zustand.sperre);
    return zustand.anfragen;
}

Umgebung proxyUmgebung(const QString& variable, const QString& adresse) {
    Umgebung u;
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"})
        u.append({QString::fromLatin1(v), QString()});
    u.append({variable, adresse});
    return u;
}
