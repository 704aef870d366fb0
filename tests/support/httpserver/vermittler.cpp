/*
 * Forwards one HTTP request per client connection to a local port chosen by host name. Each
 * accepted socket gets a Weiterleitung, which collects the request's head, looks its host up in
 * the shared map, opens a second socket and rewrites the head. From then on bytes pass in both
 * directions, with the answer's head rewritten on its way back. All of this happens on the proxy's
 * thread; the map and the request log are shared with the caller under the mutex.
 */
#include "tests/support/httpserver/vermittler.h"
#include "tests/support/httpserver/httpkopf.h"
#include "tests/support/statuszeile.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

namespace {

// A head with `ersteZeile` in front and its connection lines replaced by
// "Connection: close", so that each side ends the connection after one exchange.
QByteArray ohneVerbindungszeilen(const HttpKopf& kopf, const QByteArray& ersteZeile) {
    QByteArray text = ersteZeile + "\r\n";
    for (const QByteArray& z : kopf.felder) {
        const QByteArray name = feldname(z);
        // These fields concern a single hop, so they are not passed on.
        if (name == "connection" || name == "proxy-connection" || name == "keep-alive") continue;
        text += z + "\r\n";
    }
    return text + "Connection: close\r\n\r\n";
}

} // namespace

// One client connection and the connection to the server it asked for.
class Weiterleitung : public QObject {
  public:
    // As a child of the client socket it is deleted along with it, and its own server socket goes
    // too.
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
    QByteArray anfragePuffer; // the request until its head is whole
    QByteArray antwortPuffer; // the answer until its head is whole
    bool antwortKopfDurch = false;

    void vomKunden() {
        // The head has been forwarded once `server` is set; anything further is request body and
        // passes unchanged.
        if (server) {
            server->write(kunde->readAll());
            return;
        }
        anfragePuffer += kunde->readAll();
        const std::optional<HttpKopf> kopf = kopfAbnehmen(anfragePuffer);
        if (!kopf) return;
        const QList<QByteArray> erste = kopf->worte();
        const QUrl ziel(QString::fromLatin1(erste.value(1)));
        quint16 port = 0;
        {
            QMutexLocker lock(&zustand.sperre);
            // Logged before the checks, so refused requests appear in anfragen() too.
            zustand.anfragen.append(QString::fromLatin1(kopf->ersteZeile));
            // Only the host name selects the port; a port written in the URL is not used. An
            // unknown name gives 0 and is refused.
            port = zustand.namen.value(ziel.host(), 0);
        }
        if (erste.size() != 3 || port == 0) return abweisen();
        const QByteArray pfad = ziel.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        const QByteArray weiter = ohneVerbindungszeilen(
            *kopf, erste[0] + ' ' + (pfad.isEmpty() ? QByteArray("/") : pfad) + ' ' + erste[2]);

        server = new QTcpSocket(this);
        connect(server, &QTcpSocket::readyRead, this, [this] { vomServer(); });
        connect(server, &QTcpSocket::disconnected, this, [this] { kundeSchliessen(); });
        connect(server, &QTcpSocket::errorOccurred, this, [this] {
            // The server closing its end is also reported as an error. Once the answer's head has
            // gone to the client, a 502 would land in the middle of the body.
            if (!antwortKopfDurch) abweisen();
        });
        server->connectToHost(QHostAddress::LocalHost, port);
        // The socket buffers this until it is connected. What is left in `anfragePuffer` is the
        // start of the body, which must follow the head.
        server->write(weiter + anfragePuffer);
        anfragePuffer.clear();
    }

    void vomServer() {
        if (antwortKopfDurch) {
            kunde->write(server->readAll());
            return;
        }
        antwortPuffer += server->readAll();
        const std::optional<HttpKopf> kopf = kopfAbnehmen(antwortPuffer);
        if (!kopf) return;
        antwortKopfDurch = true;
        kunde->write(ohneVerbindungszeilen(*kopf, kopf->ersteZeile) + antwortPuffer);
        antwortPuffer.clear();
    }

    void abweisen() {
        kunde->write(statuszeile(502) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        kundeSchliessen();
    }

    void kundeSchliessen() {
        // Passes on what the server sent just before closing; otherwise the end of the answer
        // could be lost.
        if (server && server->bytesAvailable() > 0) vomServer();
        kunde->disconnectFromHost();
    }
};

Vermittler::Vermittler(const QHash<QString, quint16>& namen)
    : server(QStringLiteral("Vermittler"),
             [this](QTcpSocket* s) { new Weiterleitung(s, zustand); }) {
    // The proxy's thread is already running, hence the lock. Callers learn the port only after
    // this constructor, when the names are in place.
    QMutexLocker lock(&zustand.sperre);
    zustand.namen = namen;
}

Vermittler::~Vermittler() = default;

QString Vermittler::adresse() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server.port());
}

QStringList Vermittler::anfragen() const {
    QMutexLocker lock(&zustand.sperre);
    return zustand.anfragen;
}

Umgebung proxyUmgebung(const QString& variable, const QString& adresse) {
    Umgebung u;
    // Lists the variables with a null value first; `variable` is then appended after its own null
    // entry, so the order matters.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"})
        u.append({QString::fromLatin1(v), QString()});
    u.append({variable, adresse});
    return u;
}
