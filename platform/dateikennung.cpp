#include "platform/plattform.h"

#include <QFile>

#include <sys/stat.h>

std::optional<Plattform::Dateikennung> Plattform::dateiKennung(const QString& pfad) {
    struct stat info {};
    if (::stat(QFile::encodeName(pfad).constData(), &info) != 0) return std::nullopt;
    return Dateikennung{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                        qint64(info.st_mtime)};
}
