#include "platform/linux/hilfslauf.h"
#include "core/fehler.h"
#include "core/kindprozess.h"
#include "platform/linux/griff.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <chrono>
#include <system_error>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace Ersatz {

namespace {

QString inhalt(int fd) {
    QByteArray daten;
    char puffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, puffer, sizeof puffer)) > 0;)
        daten.append(puffer, n);
    return QString::fromUtf8(daten);
}

} // namespace

QString findeProgramm(const QString& name) {
    QString pfad = QStandardPaths::findExecutable(name);
    if (pfad.isEmpty())
        pfad = QStandardPaths::findExecutable(
            name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin"),
                   QStringLiteral("/bin")});
    return pfad;
}

Hilfslauf fuehreAus(const QString& programm, const QStringList& argumente, double sekunden) {
    const QString pfad = findeProgramm(programm);
    const QString name = QFileInfo(programm).fileName();
    if (pfad.isEmpty())
        throw TFFehler(QStringLiteral("Das Programm „%1“ fehlt auf diesem System.").arg(name));
    Fd aus(::memfd_create("aus", MFD_CLOEXEC));
    Fd fehler(::memfd_create("fehler", MFD_CLOEXEC));
    Kindprozess::Optionen optionen;
    optionen.ausgabe = {Kindprozess::Anschluss::Fd, aus.get()};
    optionen.fehler = {Kindprozess::Anschluss::Fd, fehler.get()};
    try {
        Kindprozess kind(pfad, argumente, optionen);
        const auto frist =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(sekunden);
        while (kind.laeuft()) {
            if (std::chrono::steady_clock::now() >= frist) {
                kind.beenden();
                kind.warte();
                throw TFFehler(QStringLiteral("„%1“ hat nach %2 s nicht geantwortet.")
                                   .arg(name)
                                   .arg(qint64(sekunden)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {kind.status(), inhalt(aus.get()), inhalt(fehler.get())};
    } catch (const std::system_error& e) {
        throw TFFehler(QStringLiteral("„%1“ lässt sich nicht starten (%2).")
                           .arg(name, QString::fromLocal8Bit(e.what())));
    }
}

} // namespace Ersatz
