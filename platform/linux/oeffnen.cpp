#include "platform/linux/oeffnen.h"

#include "core/fehler.h"
#include "platform/linux/start.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Ersatz {

QString buendelProgramm(const QString& app) {
    QFile datei(app + QStringLiteral("/Contents/Info.plist"));
    const QString fehlt =
        QStringLiteral("„%1“ ist kein App-Paket, das sich öffnen lässt.").arg(app);
    if (!datei.open(QIODevice::ReadOnly)) throw TFFehler(fehlt);
    const QByteArray inhalt = datei.readAll();
    plist_t wurzel = nullptr;
    plist_from_memory(inhalt.constData(), uint32_t(inhalt.size()), &wurzel);
    QString name;
    if (wurzel && plist_get_node_type(wurzel) == PLIST_DICT) {
        plist_t knoten = plist_dict_get_item(wurzel, "CFBundleExecutable");
        if (knoten && plist_get_node_type(knoten) == PLIST_STRING) {
            char* roh = nullptr;
            plist_get_string_val(knoten, &roh);
            name = QString::fromUtf8(roh);
            std::free(roh);
        }
    }
    if (wurzel) plist_free(wurzel);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        throw TFFehler(fehlt);
    const QString programm = app + QStringLiteral("/Contents/MacOS/") + name;
    if (!QFileInfo(programm).isExecutable()) throw TFFehler(fehlt);
    return programm;
}

void starteLosgeloest(const QString& programm) {
    const QByteArray pfad = QFile::encodeName(programm);
    int meldung[2];
    if (::pipe2(meldung, O_CLOEXEC) != 0)
        throw TFFehler(
            QStringLiteral("„%1“ lässt sich nicht starten (%2).").arg(programm, grund(errno)));
    const pid_t kind = ::fork();
    if (kind == 0) {
        // The middle process ends at once, so the program belongs to init.
        ::setsid();
        if (::fork() == 0) {
            const int leer = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd)
                ::dup2(leer, fd);
            char* const argumente[] = {const_cast<char*>(pfad.constData()), nullptr};
            ::execv(pfad.constData(), argumente);
            const int fehler = errno;
            [[maybe_unused]] const auto n = ::write(meldung[1], &fehler, sizeof fehler);
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::close(meldung[1]);
    if (kind > 0) ::waitpid(kind, nullptr, 0);
    int fehler = 0;
    const ssize_t gelesen = kind > 0 ? ::read(meldung[0], &fehler, sizeof fehler) : -1;
    if (kind < 0) fehler = errno;
    ::close(meldung[0]);
    if (kind < 0 || gelesen > 0)
        throw TFFehler(
            QStringLiteral("„%1“ lässt sich nicht starten (%2).").arg(programm, grund(fehler)));
}

} // namespace Ersatz
