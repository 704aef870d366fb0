#include "platform/plattform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Plattform {

namespace {

using namespace std::chrono_literals;

const QString WER = QStringLiteral("Torvi Flash");
const QString WAS = QStringLiteral("sleep:idle");

// The login manager's tool; TORVIFLASH_SYSTEM replaces its folder for tests.
QString hemmer() {
    const QString ersatz = qEnvironmentVariable("TORVIFLASH_SYSTEM");
    if (!ersatz.isEmpty()) return QDir(ersatz).filePath(QStringLiteral("systemd-inhibit"));
    return QStringLiteral("/usr/bin/systemd-inhibit");
}

// Waits up to `frist` for the child to end; true when it has.
bool endet(pid_t pid, std::chrono::milliseconds frist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= ende) return false;
        std::this_thread::sleep_for(10ms);
    }
}

QByteArray allesLesen(int fd) {
    QByteArray text;
    char puffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, puffer, sizeof puffer);
        if (n > 0) {
            text.append(puffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return text;
    }
}

} // namespace

// Either the lock's descriptor from logind, or a systemd-inhibit child that
// holds the lock until its standard input ends.
struct Wachhaltung::Griff {
    QDBusUnixFileDescriptor sperre;
    pid_t kind = -1;
    int eingabe = -1; // our end of the child's standard input
};

Wachhaltung::Wachhaltung(const QString& zweck) : griff(std::make_unique<Griff>()) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        QDBusMessage aufruf = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        aufruf << WAS << WER << zweck << QStringLiteral("block");
        const QDBusReply<QDBusUnixFileDescriptor> antwort = bus.call(aufruf, QDBus::Block, 5000);
        if (antwort.isValid() && antwort.value().isValid()) {
            griff->sperre = antwort.value();
            art_ = QStringLiteral("logind");
            return;
        }
        grund_ = antwort.error().message();
    } else {
        grund_ = bus.lastError().message();
    }

    // Without logind on the bus: the tool, holding the lock while `cat` reads
    // our pipe. When we end, however we end, the pipe closes and so does the lock.
    int ein[2], fehler[2];
    if (::pipe2(ein, O_CLOEXEC) != 0) return;
    if (::pipe2(fehler, O_CLOEXEC) != 0) {
        ::close(ein[0]);
        ::close(ein[1]);
        return;
    }
    const QByteArray programm = QFile::encodeName(hemmer());
    const QByteArray was = "--what=" + WAS.toUtf8(), wer = "--who=" + WER.toUtf8(),
                     warum = "--why=" + zweck.toUtf8();
    const char* argumente[] = {
        programm.constData(), was.constData(), wer.constData(), warum.constData(),
        "--mode=block",       "cat",           nullptr};
    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    posix_spawn_file_actions_adddup2(&aktionen, ein[0], 0);
    posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&aktionen, fehler[1], 2);
    pid_t pid = -1;
    const int start = posix_spawn(&pid, programm.constData(), &aktionen, nullptr,
                                  const_cast<char* const*>(argumente), environ);
    posix_spawn_file_actions_destroy(&aktionen);
    ::close(ein[0]);
    ::close(fehler[1]);
    if (start != 0) {
        ::close(ein[1]);
        ::close(fehler[0]);
        grund_ = fehlertext(start);
        return;
    }
    // The tool gives up at once when it gets no lock; otherwise it stays.
    if (endet(pid, 300ms)) {
        ::close(ein[1]);
        const QString text = QString::fromLocal8Bit(allesLesen(fehler[0])).trimmed();
        ::close(fehler[0]);
        if (!text.isEmpty()) grund_ = text;
        return;
    }
    ::close(fehler[0]);
    griff->kind = pid;
    griff->eingabe = ein[1];
    art_ = QStringLiteral("systemd-inhibit");
}

Wachhaltung::~Wachhaltung() {
    if (griff->kind < 0) return;
    ::close(griff->eingabe);
    if (!endet(griff->kind, 2000ms)) {
        ::kill(griff->kind, SIGKILL);
        endet(griff->kind, 1000ms);
    }
}

} // namespace Plattform
