#include "dashboard/dashboard.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool allesSchreiben(int fd, const QByteArray& daten) {
    qsizetype geschrieben = 0;
    while (geschrieben < daten.size()) {
        const ssize_t n =
            ::write(fd, daten.constData() + geschrieben, size_t(daten.size() - geschrieben));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        geschrieben += n;
    }
    return true;
}

} // namespace

QString Kern::verbindungsDatei() {
    return QDir(ordner()).filePath(QStringLiteral("verbindung.json"));
}

std::optional<Verbindung> Kern::verbindungLesen() {
    QFile datei(verbindungsDatei());
    if (!datei.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument dokument = QJsonDocument::fromJson(datei.readAll());
    if (!dokument.isObject()) return std::nullopt;
    const QJsonValue inhalt = dokument.object();
    const std::optional<QString> token = feld<QString>(inhalt, QStringLiteral("token"));
    // The whole text must be digits: a trailing line break would reach the server.
    static const QRegularExpression gueltig(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32,128}")));
    if (!token || !gueltig.match(*token).hasMatch()) return std::nullopt;
    return Verbindung{*token, feld<QString>(inhalt, QStringLiteral("betrieb"))};
}

void Kern::verbindungSpeichern(const QString& token, const std::optional<QString>& betrieb) {
    const QByteArray inhalt =
        QJsonDocument(QJsonObject{{QStringLiteral("token"), token},
                                  {QStringLiteral("betrieb"), betrieb.value_or(QString())}})
            .toJson(QJsonDocument::Compact);
    const QByteArray ziel = QFile::encodeName(verbindungsDatei());
    // The token goes into a new file that only the owner can read (mkstemp
    // creates it with mode 600), which then replaces the old one in one step:
    // it never sits in a file with wider rights, and a failed write keeps the
    // previous connection.
    QByteArray muster = ziel + ".XXXXXX";
    const int fd = ::mkostemp(muster.data(), O_CLOEXEC);
    if (fd < 0) return;
    const bool ganz =
        ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && allesSchreiben(fd, inhalt) && ::fsync(fd) == 0;
    const bool geschlossen = ::close(fd) == 0;
    if (!ganz || !geschlossen || ::rename(muster.constData(), ziel.constData()) != 0)
        ::unlink(muster.constData());
}

void Kern::verbindungLoeschen() {
    ::unlink(QFile::encodeName(verbindungsDatei()).constData());
}
