#include "platform/linux/kopie.h"
#include "core/fd.h"
#include "core/fehler.h"
#include "platform/linux/start.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ersatz {

namespace {

[[noreturn]] void scheitern(const QByteArray& pfad, int fehlerNummer) {
    throw TFFehler(QStringLiteral("„%1“ lässt sich nicht kopieren (%2).")
                       .arg(QFile::decodeName(pfad), grund(fehlerNummer)));
}

void zeitenSetzen(const QByteArray& pfad, const struct stat& st) {
    const timespec zeiten[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, pfad.constData(), zeiten, AT_SYMLINK_NOFOLLOW);
}

// Makes room for a file or link where a file or link may already be.
void platzMachen(const QByteArray& ziel) {
    struct stat vorhanden;
    if (::lstat(ziel.constData(), &vorhanden) != 0) return;
    if (S_ISDIR(vorhanden.st_mode)) scheitern(ziel, EISDIR);
    if (::unlink(ziel.constData()) != 0) scheitern(ziel, errno);
}

void kopiereDatei(const QByteArray& von, const QByteArray& nach, const struct stat& st) {
    Fd quelle(::open(von.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!quelle.offen()) scheitern(von, errno);
    platzMachen(nach);
    Fd ziel(::open(nach.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!ziel.offen()) scheitern(nach, errno);
    char puffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(quelle.get(), puffer, sizeof puffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            scheitern(von, errno);
        }
        if (const int fehler = schreibeAlles(ziel.get(), puffer, n)) scheitern(nach, fehler);
    }
    if (::fchmod(ziel.get(), st.st_mode & 07777) != 0) scheitern(nach, errno);
    const timespec zeiten[2] = {st.st_atim, st.st_mtim};
    ::futimens(ziel.get(), zeiten);
}

void kopiereVerweis(const QByteArray& von, const QByteArray& nach, const struct stat& st) {
    QByteArray ziel(qsizetype(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(von.constData(), ziel.data(), size_t(ziel.size()));
    if (n < 0) scheitern(von, errno);
    ziel.truncate(n);
    platzMachen(nach);
    if (::symlink(ziel.constData(), nach.constData()) != 0) scheitern(nach, errno);
    zeitenSetzen(nach, st);
}

void kopiereBaum(const QByteArray& von, const QByteArray& nach);

void kopiereOrdner(const QByteArray& von, const QByteArray& nach, const struct stat& st) {
    struct stat vorhanden;
    if (::lstat(nach.constData(), &vorhanden) == 0) {
        if (!S_ISDIR(vorhanden.st_mode)) scheitern(nach, ENOTDIR);
    } else if (::mkdir(nach.constData(), 0700) != 0) {
        scheitern(nach, errno);
    }
    DIR* ordner = ::opendir(von.constData());
    if (!ordner) scheitern(von, errno);
    QList<QByteArray> namen;
    while (const dirent* eintrag = ::readdir(ordner)) {
        const QByteArray name(eintrag->d_name);
        if (name != "." && name != "..") namen << name;
    }
    ::closedir(ordner);
    for (const QByteArray& name : namen)
        kopiereBaum(von + '/' + name, nach + '/' + name);
    // The folder's own mode last, so a read-only folder can still be filled.
    if (::chmod(nach.constData(), st.st_mode & 07777) != 0) scheitern(nach, errno);
    zeitenSetzen(nach, st);
}

void kopiereBaum(const QByteArray& von, const QByteArray& nach) {
    struct stat st;
    if (::lstat(von.constData(), &st) != 0) scheitern(von, errno);
    if (S_ISDIR(st.st_mode))
        kopiereOrdner(von, nach, st);
    else if (S_ISREG(st.st_mode))
        kopiereDatei(von, nach, st);
    else if (S_ISLNK(st.st_mode))
        kopiereVerweis(von, nach, st);
    else
        throw TFFehler(
            QStringLiteral("„%1“ ist weder Datei, Ordner noch Verweis und wird nicht kopiert.")
                .arg(QFile::decodeName(von)));
}

} // namespace

void kopiere(const QString& quelle, const QString& ziel) {
    const QFileInfo q(quelle);
    if (!q.exists() && !q.isSymLink())
        throw TFFehler(QStringLiteral("„%1“ gibt es nicht.").arg(quelle));
    QString nach = ziel;
    if (!q.isDir() && QFileInfo(ziel).isDir()) nach = QDir(ziel).filePath(q.fileName());
    // A copy into its own source would never end.
    const QString quellPfad = q.canonicalFilePath();
    const QFileInfo n(nach);
    const QString zielPfad =
        QDir(n.absolutePath()).canonicalPath() + QLatin1Char('/') + n.fileName();
    if (q.isDir() && !q.isSymLink() &&
        (zielPfad == quellPfad || zielPfad.startsWith(quellPfad + QLatin1Char('/'))))
        throw TFFehler(QStringLiteral("„%1“ liegt in „%2“ und lässt sich nicht dorthin kopieren.")
                           .arg(ziel, quelle));
    if (!QDir().mkpath(n.absolutePath()))
        throw TFFehler(
            QStringLiteral("Der Ordner „%1“ lässt sich nicht anlegen.").arg(n.absolutePath()));
    kopiereBaum(QFile::encodeName(quelle), QFile::encodeName(nach));
}

} // namespace Ersatz
