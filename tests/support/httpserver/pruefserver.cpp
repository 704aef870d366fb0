/*
 * Answers one HTTP request per connection from a table of files, bending the answer where a fault
 * matches. annehmen() gathers bytes until the head is whole, antworten() picks file, range and
 * fault, and senden() writes the head and feeds the body out by timer. These run on the server's
 * thread, while the public methods run on the caller's; both sides meet in `zustand` and take its
 * mutex for each access. The lock is held just long enough to copy what an answer needs, never
 * while sending.
 */
#include "tests/support/httpserver/pruefserver.h"
#include "tests/support/httpserver/httpkopf.h"
#include "tests/support/statuszeile.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace {

// One response under way: the head, then the body at the throttle's pace.
struct Sendung {
    // Becomes null when the socket is destroyed, so a late tick can tell.
    QPointer<QTcpSocket> socket;
    QByteArray rest;        // body bytes still to send
    qint64 bisAbbruch = -1; // body bytes after which the connection ends or stalls
    bool haengen = false;
    QByteArray wieder; // sent again whenever `rest` runs out; empty: once
    QTimer* takt = nullptr;
};

// Keeps the socket's own buffer small, so the throttle and a stall are real.
bool pufferVoll(QTcpSocket* s) {
    // 4 MiB; above that a tick sends nothing and the next one tries again.
    return s->bytesToWrite() > (4 << 20);
}

void senden(QTcpSocket* socket, int status, const QList<QByteArray>& kopfzeilen,
            const QByteArray& koerper, qint64 bremse, qint64 bisAbbruch = -1, bool haengen = false,
            bool endlos = false) {
    QByteArray kopf = statuszeile(status);
    // Gives the full size even when the body is cut short: for a body of 1000 bytes with
    // `bisAbbruch` 500 the client is told 1000 and can notice the missing half.
    if (!endlos) kopf += "Content-Length: " + QByteArray::number(koerper.size()) + "\r\n";
    kopf += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    for (const QByteArray& z : kopfzeilen)
        kopf += z + "\r\n";
    socket->write(kopf + "\r\n");

    // Shared with the timer's lambda, which keeps it alive after this function returns. The timer
    // is a child of the socket, so both go when the socket does.
    auto sendung = std::make_shared<Sendung>();
    sendung->socket = socket;
    sendung->rest = bisAbbruch >= 0 ? koerper.left(bisAbbruch) : koerper;
    sendung->bisAbbruch = bisAbbruch;
    sendung->haengen = haengen;
    // An empty file becomes a single space here, because an empty `wieder` means that the body is
    // sent once and then ends.
    if (endlos) sendung->wieder = koerper.isEmpty() ? QByteArray(1, ' ') : koerper;
    // A throttle of 100000 gives 2000 bytes per tick, at 50 ticks of 20 ms a second. The minimum
    // of 1 keeps a very small throttle from sending nothing at all. Unthrottled, each tick takes
    // up to 1 MiB.
    const qint64 schritt = bremse > 0 ? std::max<qint64>(1, bremse / 50) : (1 << 20);
    sendung->takt = new QTimer(socket);
    sendung->takt->setInterval(bremse > 0 ? 20 : 0);
    QObject::connect(sendung->takt, &QTimer::timeout, socket, [sendung, schritt] {
        QTcpSocket* s = sendung->socket;
        if (!s) return;
        if (pufferVoll(s)) return;
        const QByteArray teil = sendung->rest.left(schritt);
        sendung->rest.remove(0, teil.size());
        s->write(teil);
        // For an endless answer this refills the body, so the code below that stops the timer is
        // never reached.
        if (sendung->rest.isEmpty()) sendung->rest = sendung->wieder;
        if (!sendung->rest.isEmpty()) return;
        sendung->takt->stop();
        // Leaves the connection open with the timer stopped, so the client waits for bytes that do
        // not come.
        if (sendung->haengen) return;
        // The end of a cut-short body is a closed connection too.
        if (s->bytesToWrite() == 0)
            s->disconnectFromHost();
        else
            QObject::connect(s, &QTcpSocket::bytesWritten, s, [s] {
                // bytesWritten can come several times while the buffer drains; the one that finds
                // it empty closes the connection.
                if (s->bytesToWrite() == 0) s->disconnectFromHost();
            });
    });
    sendung->takt->start();
}

void antworten(Pruefserver::Zustand& zustand, QTcpSocket* socket, const HttpKopf& kopf) {
    Pruefserver::Anfrage anfrage;
    // The target "/box.img?x=1" becomes "box.img", the form in which datei() and stoerung() are
    // given their paths.
    anfrage.pfad = QString::fromUtf8(kopf.worte().value(1)).section(QLatin1Char('?'), 0, 0).mid(1);
    anfrage.bereich = kopf.feld("range");
    anfrage.agent = kopf.feld("user-agent");

    std::optional<QByteArray> inhalt;
    std::optional<Pruefserver::Stoerung> stoerung;
    qint64 bremse = 0;
    // The range asked for, as first and last offset (-1: to the end).
    qint64 von = -1, bis = -1;
    // Takes a single range with a start, such as "bytes=200-" or "bytes=200-299". Anything else,
    // like "bytes=-500" or a list, leaves `von` at -1 and is answered with the whole file.
    static const QRegularExpression bereichMuster(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const auto treffer = bereichMuster.match(QString::fromLatin1(anfrage.bereich));
    if (treffer.hasMatch()) {
        von = treffer.captured(1).toLongLong();
        bis = treffer.captured(2).isEmpty() ? -1 : treffer.captured(2).toLongLong();
    }
    {
        QMutexLocker lock(&zustand.sperre);
        zustand.anfragen.append(anfrage);
        if (zustand.dateien.contains(anfrage.pfad)) inhalt = zustand.dateien.value(anfrage.pfad);
        // The first entry that fits wins, in the order they were added. Used-up entries (`mal` 0)
        // are skipped, so a fault with `mal` 1 followed by another for the same path hits the
        // first request, and the next one gets the second fault. A negative `mal` is not counted
        // down.
        for (auto& [pfad, s] : zustand.stoerungen) {
            if (pfad != anfrage.pfad || s.mal == 0) continue;
            // Without a range `von` is -1, so an entry with `abStart` 0 does not match a plain
            // request.
            if (s.abStart && *s.abStart != von) continue;
            if (s.bisEnde && *s.bisEnde != bis) continue;
            if (s.mal > 0) --s.mal;
            stoerung = s;
            break;
        }
        bremse = zustand.bremse;
    }

    using Art = Pruefserver::Art;
    // Status faults and redirects come before the lookup's result is used, so they also work for
    // paths that have no file.
    if (stoerung && stoerung->art == Art::Status) {
        senden(socket, stoerung->status, {}, "Fehler\n", bremse);
        return;
    }
    if (stoerung && stoerung->art == Art::Umleiten) {
        senden(socket, 302,
               {"Location: http://127.0.0.1:" + QByteArray::number(socket->localPort()) + "/" +
                stoerung->ziel.toUtf8()},
               {}, bremse);
        return;
    }
    if (!inhalt) {
        senden(socket, 404, {}, "Nicht gefunden\n", bremse);
        return;
    }
    if (stoerung && stoerung->art == Art::Endlos) {
        senden(socket, 200, {}, *inhalt, bremse, -1, false, true);
        return;
    }
    const qint64 gesamt = inhalt->size();
    const bool ganz = von < 0 || (stoerung && stoerung->art == Art::GanzeDatei);
    // An empty file has no valid start, so even "bytes=0-" gets 416 here.
    if (!ganz && von >= gesamt) {
        senden(socket, 416, {"Content-Range: bytes */" + QByteArray::number(gesamt)}, {}, bremse);
        return;
    }
    // An open or too large end becomes the last offset: for 1000 bytes, "bytes=200-" gives 200 to
    // 999, which is 800 bytes.
    if (bis < 0 || bis >= gesamt) bis = gesamt - 1;
    int status = 200;
    QList<QByteArray> kopfzeilen;
    QByteArray koerper = *inhalt;
    if (!ganz) {
        status = 206;
        qint64 start = von;
        // Asked for 200-999, this sends 201-999, and Content-Range says so. The std::min keeps the
        // start from passing the end.
        if (stoerung && stoerung->art == Art::FalscherStart) start = std::min(von + 1, bis);
        koerper = inhalt->mid(start, bis - start + 1);
        // Content-Range still names the range asked for, while Content-Length, taken from the body
        // in senden(), counts the extra 100 bytes.
        if (stoerung && stoerung->art == Art::ZuViel) koerper += QByteArray(100, 'x');
        kopfzeilen.append("Content-Range: bytes " + QByteArray::number(start) + "-" +
                          QByteArray::number(bis) + "/" + QByteArray::number(gesamt));
    }
    if (stoerung && stoerung->art == Art::RiesigerKopf)
        kopfzeilen.append("X-Fuellung: " + QByteArray(1 << 20, 'f'));
    qint64 bisAbbruch = -1;
    // After the body the connection stays open, as a keep-alive server's does.
    bool haengen = stoerung && stoerung->art == Art::RiesigerKopf;
    if (stoerung && (stoerung->art == Art::HalbAbbrechen || stoerung->art == Art::Haengen)) {
        // Rounded down, so a body of one byte sends none of it.
        bisAbbruch = koerper.size() / 2;
        haengen = stoerung->art == Art::Haengen;
    }
    senden(socket, status, kopfzeilen, koerper, bremse, bisAbbruch, haengen);
}

void annehmen(Pruefserver::Zustand& zustand, QTcpSocket* socket) {
    {
        // Counts connections, including those that never send a whole request.
        QMutexLocker lock(&zustand.sperre);
        ++zustand.verbindungen;
    }
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // One request per connection: what comes after its head is read and dropped.
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [&zustand, socket, puffer = QByteArray(), beantwortet = false]() mutable {
                         const QByteArray neu = socket->readAll();
                         if (beantwortet) return;
                         puffer.append(neu);
                         if (const auto kopf = kopfAbnehmen(puffer)) {
                             beantwortet = true;
                             antworten(zustand, socket, *kopf);
                         }
                     });
}

} // namespace

Pruefserver::Pruefserver()
    : server(QStringLiteral("Pruefserver"), [this](QTcpSocket* s) { annehmen(zustand, s); }) {}

Pruefserver::~Pruefserver() = default;

QString Pruefserver::basis() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(server.port());
}

void Pruefserver::datei(const QString& pfad, const QByteArray& inhalt) {
    QMutexLocker lock(&zustand.sperre);
    // Replaces an earlier content for the same path; an answer under way goes on with the bytes it
    // took.
    zustand.dateien.insert(pfad, inhalt);
}

void Pruefserver::stoerung(const QString& pfad, const Stoerung& stoerung) {
    QMutexLocker lock(&zustand.sperre);
    zustand.stoerungen.append({pfad, stoerung});
}

void Pruefserver::stoerungenLoeschen() {
    QMutexLocker lock(&zustand.sperre);
    zustand.stoerungen.clear();
}

void Pruefserver::bremse(qint64 bytesProSekunde) {
    QMutexLocker lock(&zustand.sperre);
    // Read once per request, so it affects later answers and not one already being sent.
    zustand.bremse = bytesProSekunde;
}

QList<Pruefserver::Anfrage> Pruefserver::anfragen() const {
    QMutexLocker lock(&zustand.sperre);
    return zustand.anfragen;
}

int Pruefserver::verbindungen() const {
    QMutexLocker lock(&zustand.sperre);
    return zustand.verbindungen;
}
