#include "platform/plattform.h"

#include <QFile>

#include <sys/stat.h>

namespace {

Plattform::Dateikennung kennung(const struct stat& info) {
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtime)};
}

} // namespace

std::optional<Plattform::Dateikennung> Plattform::dateiKennung(const QString& pfad) {
    struct stat info {};
    if (::stat(QFile::encodeName(pfad).constData(), &info) != 0) return std::nullopt;
    return kennung(info);
}

std::optional<Plattform::Dateikennung> Plattform::dateiKennung(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) return std::nullopt;
    return kennung(info);
}
