#include "platform/plattform.h"
#include "sdcard/sdcard.h"

#include <QFile>
#include <QRegularExpression>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString FREIGABE_FEHLT = QStringLiteral(
    "macOS hat den Zugriff auf die Karte nicht freigegeben (Passwort abgebrochen?). Bitte noch "
    "einmal starten und das Passwort eines Administrators eingeben.");

// Every transfer must reach the card itself, not a cache in between.
int direkt(int fd, const QString& pfad) {
    Fd geraet(fd);
    if (!Plattform::ungepuffert(fd))
        throw TFFehler(
            QStringLiteral("Kein Zugriff auf %1 (%2)").arg(pfad, Plattform::fehlertext(errno)));
    return geraet.abgeben();
}

// The first descriptor of the message; every other one that came along is closed.
int descriptorAus(msghdr& nachricht) {
    int fd = -1;
    for (cmsghdr* h = CMSG_FIRSTHDR(&nachricht); h; h = CMSG_NXTHDR(&nachricht, h)) {
        if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS ||
            h->cmsg_len < CMSG_LEN(sizeof(int)))
            continue;
        const size_t anzahl = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < anzahl; ++i) {
            int empfangen;
            std::memcpy(&empfangen, CMSG_DATA(h) + i * sizeof(int), sizeof(int));
            if (fd < 0 && h == CMSG_FIRSTHDR(&nachricht) && i == 0)
                fd = empfangen;
            else if (empfangen >= 0)
                ::close(empfangen);
        }
    }
    return fd;
}

// What authopen and the tools it asks write to standard error, collected
// while it runs: a command-line mode writes nothing to standard error.
class Beschwerden {
  public:
    explicit Beschwerden(int fd) : faden([this, fd] { lies(fd); }) {}
    ~Beschwerden() { ende(); }
    Beschwerden(const Beschwerden&) = delete;
    Beschwerden& operator=(const Beschwerden&) = delete;

    // Everything, once authopen has ended; each line goes to the log file.
    void insProtokoll() {
        ende();
        static const QRegularExpression zeilenende(QStringLiteral("[\r\n]"));
        for (const QString& zeile : QString::fromUtf8(text).split(zeilenende))
            if (!ohneRand(zeile).isEmpty())
                Kern::protokollDatei(QStringLiteral("authopen: ") + ohneRand(zeile));
    }

  private:
    void ende() {
        fertig = true;
        if (faden.joinable()) faden.join();
    }

    void lies(int fd) {
        using Uhr = std::chrono::steady_clock;
        std::optional<Uhr::time_point> frist;
        char puffer[4096];
        for (;;) {
            // A helper of authopen that outlives it may keep the pipe open.
            if (fertig && !frist) frist = Uhr::now() + std::chrono::seconds(2);
            if (frist && Uhr::now() >= *frist) return;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd, puffer, sizeof puffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text.append(puffer, n);
        }
    }

    std::atomic_bool fertig = false;
    QByteArray text;
    std::thread faden; // last: it starts once the fields above exist
};

// Receives the descriptor authopen sends; -1 when none came.
int empfange(int socket) {
    char daten = 0;
    iovec teil{&daten, 1};
    alignas(cmsghdr) char steuer[64] = {};
    msghdr nachricht{};
    nachricht.msg_iov = &teil;
    nachricht.msg_iovlen = 1;
    nachricht.msg_control = steuer;
    nachricht.msg_controllen = sizeof steuer;
#ifdef MSG_CMSG_CLOEXEC
    // No child started meanwhile by another thread may inherit the card.
    const int flags = MSG_CMSG_CLOEXEC;
#else
    const int flags = 0;
#endif
    ssize_t n;
    do {
        n = ::recvmsg(socket, &nachricht, flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || nachricht.msg_controllen < CMSG_LEN(sizeof(int))) return -1;
    const int fd = descriptorAus(nachricht);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

} // namespace

int Kern::roh(const QString& disk) {
    const QString pfad = Plattform::rohGeraet(disk);
    const QByteArray name = QFile::encodeName(pfad);

    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return direkt(fd, pfad);
    if (errno != EACCES && errno != EPERM)
        throw TFFehler(
            QStringLiteral("Kein Zugriff auf %1 (%2)").arg(pfad, Plattform::fehlertext(errno)));

    int paar[2];
    if (!Plattform::socketpair(paar)) throw TFFehler(QStringLiteral("socketpair fehlgeschlagen"));
    Fd unseres(paar[0]);
    Fd seines(paar[1]);

    Kindprozess::Optionen optionen;
    optionen.ausgabe = {Kindprozess::Anschluss::Fd, seines.get()};
    optionen.fehler.art = Kindprozess::Anschluss::Rohr;
    Kindprozess authopen(
        Plattform::systemwerkzeug(QStringLiteral("authopen")),
        {QStringLiteral("-stdoutpipe"), QStringLiteral("-o"), QString::number(O_RDWR), pfad},
        optionen);
    // Only authopen holds the other end now, so its exit ends our receive.
    seines.schliessen();
    Beschwerden beschwerden(authopen.fehler());

    Fd karte(empfange(unseres.get()));
    const int status = authopen.warte();
    beschwerden.insProtokoll();
    if (karte.get() < 0 || status != 0) throw TFFehler(FREIGABE_FEHLT);
    return direkt(karte.abgeben(), pfad);
}

void Kern::schreibeGanz(int fd, const void* daten, qsizetype anzahl, qint64 versatz) {
    if (anzahl <= 0) return;
    const int nummer = schreibeAlles(fd, static_cast<const char*>(daten), anzahl, versatz);
    // The reader refused the shape of the transfer, not the data: no locked card.
    if (nummer == EINVAL)
        throw TFFehler(QStringLiteral("Schreiben auf die Karte fehlgeschlagen (%1). Der "
                                      "Kartenleser nimmt die Daten so nicht an: Bitte einen "
                                      "anderen Kartenleser verwenden.")
                           .arg(Plattform::fehlertext(nummer)));
    if (nummer != 0)
        throw TFFehler(QStringLiteral("Schreiben auf die Karte fehlgeschlagen (%1). Ist der "
                                      "Schreibschutz-Schieber an der Karte aktiv?")
                           .arg(Plattform::fehlertext(nummer)));
}

qsizetype Kern::lieseGanz(int fd, void* daten, qsizetype anzahl, qint64 versatz) {
    if (anzahl <= 0) return 0;
    char* ziel = static_cast<char*>(daten);
    qsizetype gelesen = 0;
    while (gelesen < anzahl) {
        const ssize_t n = ::pread(fd, ziel + gelesen, size_t(anzahl - gelesen), versatz + gelesen);
        if (n > 0)
            gelesen += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return gelesen;
}
