#include "core/core.h"
#include "core/datum.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

void Kern::protokollDatei(const QString& zeile) {
    const QString pfad = QDir(ordner()).filePath(QStringLiteral("protokoll.txt"));
    const QByteArray satz = (tf(QStringLiteral("yyyy-MM-dd")).text(QDateTime::currentDateTime()) +
                             QLatin1Char(' ') + ohneSteuerzeichen(zeile) + QLatin1Char('\n'))
                                .toUtf8();
    // O_APPEND puts each record at the end in one step, whichever thread writes.
    const int fd = ::open(QFile::encodeName(pfad).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    qsizetype geschrieben = 0;
    while (geschrieben < satz.size()) {
        const ssize_t n =
            ::write(fd, satz.constData() + geschrieben, size_t(satz.size() - geschrieben));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        geschrieben += n;
    }
    ::close(fd);
}
