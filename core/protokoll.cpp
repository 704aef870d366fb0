#include "core/core.h"
#include "core/datum.h"
#include "core/fd.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <fcntl.h>

void Kern::protokollDatei(const QString& zeile) {
    const QString pfad = QDir(ordner()).filePath(QStringLiteral("protokoll.txt"));
    const QByteArray satz = (tf(QStringLiteral("yyyy-MM-dd")).text(QDateTime::currentDateTime()) +
                             QLatin1Char(' ') + ohneSteuerzeichen(zeile) + QLatin1Char('\n'))
                                .toUtf8();
    // O_APPEND puts each record at the end in one step, whichever thread writes.
    const Fd fd(::open(QFile::encodeName(pfad).constData(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    // A log line that cannot be written must not end the job.
    if (fd.offen()) schreibeAlles(fd.get(), satz.constData(), satz.size());
}
