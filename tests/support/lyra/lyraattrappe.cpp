#include "tests/support/lyra/lyraattrappe.h"
#include "tests/support/lyra/adbverbindung.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>
#include <QSaveFile>
#include <QTcpServer>
#include <QTimer>
#include <mutex>

namespace {

QString lies(const QString& pfad) {
    QFile f(pfad);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

void schreibe(const QString& pfad, const QByteArray& inhalt) {
    QSaveFile f(pfad);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(inhalt);
        f.commit();
    }
}

} // namespace

// Everything that runs in the simulator's thread.
class LyraAttrappe::Dienst : public QObject {
  public:
    Dienst(const QString& zustand, Brett& board) : ordner(zustand), brett(board) {
        server.setParent(this);
        wache.setParent(this);
    }

    bool lauschen() {
        if (server.isListening()) return true;
        if (!server.listen(QHostAddress::LocalHost, port)) return false;
        port = server.serverPort();
        setzeModus(QStringLiteral("linux"));
        return true;
    }

    void start(quint16 wunsch, const QString& anfang, bool* ok) {
        port = wunsch;
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                verbindungen << s;
                new AdbVerbindung(s, brett, kennzeile(), [this](bool loader) {
                    QMetaObject::invokeMethod(
                        this, [this, loader] { weg(loader ? "loader" : "aus"); },
                        Qt::QueuedConnection);
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        if (anfang == QLatin1String("linux")) {
            *ok = lauschen();
        } else {
            *ok = true;
            setzeModus(anfang);
        }
        wache.setInterval(50);
        connect(&wache, &QTimer::timeout, this, [this] { schaue(); });
        wache.start();
    }

    void weg(const QString& neu) {
        server.close();
        for (const QPointer<QTcpSocket>& s : verbindungen)
            if (s) s->abort();
        verbindungen.clear();
        setzeModus(neu);
    }

    void schaue() {
        if (server.isListening()) return;
        const QString geflasht = QDir(ordner).filePath(QStringLiteral("geflasht"));
        if (QFile::exists(geflasht)) {
            brett.geflasht();
            QFile::remove(geflasht);
        }
        if (lies(QDir(ordner).filePath(QStringLiteral("modus"))) != QLatin1String("linux")) return;
        if (lauschen()) {
            std::function<void()> r;
            {
                std::lock_guard lock(rufSperre);
                r = rueckkehr;
            }
            if (r) r();
        }
    }

    void setzeModus(const QString& neu) {
        modus = neu;
        schreibe(QDir(ordner).filePath(QStringLiteral("modus")), neu.toUtf8() + '\n');
    }

    QByteArray kennzeile() const {
        return "device::ro.product.name=lyra;ro.product.model=Luckfox_Lyra;ro.product.device="
               "lyra;features=shell_v2,cmd";
    }

    QString ordner;
    Brett& brett;
    QTcpServer server;
    QList<QPointer<QTcpSocket>> verbindungen;
    QTimer wache;
    quint16 port = 0;
    QString modus;
    std::mutex rufSperre;
    std::function<void()> rueckkehr;
};

LyraAttrappe::LyraAttrappe(const QString& ordner, const QJsonObject& beschreibung)
    : ordner_(ordner), brett_(std::make_unique<Brett>(beschreibung)) {
    QDir().mkpath(ordner);
    schreibe(QDir(ordner).filePath(QStringLiteral("brett.json")),
             QJsonDocument(beschreibung).toJson());
    for (const char* alt :
         {"geflasht", "flashprotokoll", "werkzeug-pids", "von_selbst", "freigabe"})
        QFile::remove(QDir(ordner).filePath(QString::fromLatin1(alt)));
}

LyraAttrappe::~LyraAttrappe() {
    if (!dienst) return;
    // The service ends in its own thread, as its sockets and timer must.
    QObject::connect(
        &faden, &QThread::finished, dienst, [d = dienst] { delete d; }, Qt::DirectConnection);
    faden.quit();
    faden.wait();
}

bool LyraAttrappe::starten(quint16 port) {
    dienst = new Dienst(ordner_, *brett_);
    dienst->moveToThread(&faden);
    faden.start();
    bool ok = false;
    QMetaObject::invokeMethod(
        dienst,
        [&] { dienst->start(port, brett_->beschreibung().value("modus").toString("linux"), &ok); },
        Qt::BlockingQueuedConnection);
    if (ok) port_ = dienst->port;
    return ok;
}

QString LyraAttrappe::serie() const {
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

void LyraAttrappe::abziehen() {
    QMetaObject::invokeMethod(
        dienst, [this] { dienst->weg(QStringLiteral("aus")); }, Qt::BlockingQueuedConnection);
}

QString LyraAttrappe::modus() const {
    return lies(QDir(ordner_).filePath(QStringLiteral("modus")));
}

void LyraAttrappe::beiRueckkehr(std::function<void()> ruf) {
    std::lock_guard lock(dienst->rufSperre);
    dienst->rueckkehr = std::move(ruf);
}
