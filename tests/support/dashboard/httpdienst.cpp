#include "tests/support/dashboard/httpdienst.h"
#include "tests/support/statuszeile.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <future>

namespace {

constexpr qsizetype KOPF_GRENZE = 65536;
constexpr qsizetype KOERPER_GRENZE = 8 * 1048576;

QByteArray antwortText(const HttpAntwort& a) {
    QByteArray text = statuszeile(a.status);
    if (!a.inhaltsart.isEmpty()) text += "Content-Type: " + a.inhaltsart + "\r\n";
    for (const QByteArray& zeile : a.kopfzeilen)
        text += zeile + "\r\n";
    text += "Content-Length: " + QByteArray::number(a.koerper.size()) + "\r\n";
    text += "Connection: keep-alive\r\n\r\n";
    return text + a.koerper;
}

// Reads requests from one connection and answers them in order.
class Gespraech : public QObject {
  public:
    Gespraech(QTcpSocket* verbindung, const HttpDienst::Bearbeiter& antworter)
        : QObject(verbindung), socket(verbindung), bearbeiter(antworter) {
        connect(verbindung, &QTcpSocket::readyRead, this, [this] {
            puffer += this->socket->readAll();
            weiter();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

  private:
    void weiter() {
        while (!wartet) {
            const qsizetype kopfEnde = puffer.indexOf("\r\n\r\n");
            if (kopfEnde < 0) {
                if (puffer.size() > KOPF_GRENZE) schliessen(400);
                return;
            }
            EmpfangeneAnfrage anfrage;
            const QList<QByteArray> zeilen = puffer.left(kopfEnde).split('\n');
            const QList<QByteArray> erste = zeilen.value(0).trimmed().split(' ');
            if (erste.size() != 3 || !erste[2].startsWith("HTTP/1.")) return schliessen(400);
            anfrage.methode = erste[0];
            anfrage.pfad = erste[1];
            for (qsizetype i = 1; i < zeilen.size(); ++i) {
                const QByteArray zeile = zeilen[i].trimmed();
                const qsizetype doppelpunkt = zeile.indexOf(':');
                if (doppelpunkt <= 0) return schliessen(400);
                anfrage.kopfzeilen.append(
                    {zeile.left(doppelpunkt), zeile.mid(doppelpunkt + 1).trimmed()});
            }
            if (anfrage.hatKopf("Transfer-Encoding")) return schliessen(411);
            bool zahl = true;
            const qint64 laenge = anfrage.hatKopf("Content-Length")
                                      ? anfrage.kopf("Content-Length").toLongLong(&zahl)
                                      : 0;
            if (!zahl || laenge < 0 || laenge > KOERPER_GRENZE) return schliessen(400);
            if (puffer.size() < kopfEnde + 4 + laenge) return;
            anfrage.koerper = puffer.mid(kopfEnde + 4, laenge);
            puffer.remove(0, kopfEnde + 4 + laenge);
            senden(bearbeiter(anfrage));
        }
    }

    void senden(const HttpAntwort& antwort) {
        if (antwort.verzoegerungMs <= 0 && (!antwort.bereit || antwort.bereit())) {
            socket->write(antwortText(antwort));
            return;
        }
        // Later requests on this connection wait, so that answers keep their order.
        wartet = true;
        QTimer::singleShot(std::max(antwort.verzoegerungMs, 0), this,
                           [this, antwort] { spaeterSenden(antwort); });
    }

    void spaeterSenden(const HttpAntwort& antwort) {
        if (antwort.bereit && !antwort.bereit()) {
            QTimer::singleShot(10, this, [this, antwort] { spaeterSenden(antwort); });
            return;
        }
        wartet = false;
        socket->write(antwortText(antwort));
        weiter();
    }

    void schliessen(int status) {
        HttpAntwort antwort;
        antwort.status = status;
        antwort.inhaltsart.clear();
        socket->write(antwortText(antwort));
        socket->disconnectFromHost();
        puffer.clear();
    }

    QTcpSocket* socket;
    const HttpDienst::Bearbeiter& bearbeiter;
    QByteArray puffer;
    bool wartet = false;
};

} // namespace

QByteArray EmpfangeneAnfrage::kopf(const QByteArray& name) const {
    for (const auto& [n, wert] : kopfzeilen)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return wert;
    return {};
}

bool EmpfangeneAnfrage::hatKopf(const QByteArray& name) const {
    for (const auto& eintrag : kopfzeilen)
        if (eintrag.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

class HttpDienst::Faden : public QThread {
  public:
    Faden(const Bearbeiter& antworter, quint16 wunschPort)
        : bearbeiter(antworter), port(wunschPort) {}

    std::promise<quint16> bereit;

  protected:
    void run() override {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, port)) {
            bereit.set_value(0);
            return;
        }
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                new Gespraech(socket, bearbeiter);
        });
        bereit.set_value(server.serverPort());
        exec();
    }

  private:
    const Bearbeiter& bearbeiter;
    quint16 port;
};

HttpDienst::HttpDienst(Bearbeiter antworter) : bearbeiter(std::move(antworter)) {}

HttpDienst::~HttpDienst() {
    beenden();
}

quint16 HttpDienst::starten(quint16 port) {
    beenden();
    faden = std::make_unique<Faden>(bearbeiter, port);
    std::future<quint16> ergebnis = faden->bereit.get_future();
    faden->start();
    const quint16 gewaehlt = ergebnis.get();
    if (gewaehlt == 0) beenden();
    return gewaehlt;
}

void HttpDienst::beenden() {
    if (!faden) return;
    faden->quit();
    faden->wait();
    faden.reset();
}
