#include "platform/linux/auspacken.h"
#include "core/fehler.h"
#include "platform/linux/griff.h"
#include "platform/linux/start.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ersatz {

namespace {

using Leser = std::unique_ptr<archive, int (*)(archive*)>;

// Set by SIGTERM, SIGINT or SIGHUP (the process runner ends a run that takes
// too long with SIGTERM): the unpacking stops and cleans up after itself.
volatile sig_atomic_t beendet = 0;

void beenden(int) {
    beendet = 1;
}

void aufSignaleAchten() {
    struct sigaction aktion {};
    aktion.sa_handler = beenden;
    sigemptyset(&aktion.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &aktion, nullptr);
}

void pruefeBeendet() {
    if (beendet)
        throw TFFehler(QStringLiteral("Das Auspacken wurde von außen beendet. Es wurde nichts "
                                      "ausgepackt."));
}

// Tools compress by a few times; an archive that unpacks to far more than
// that is a bomb, not a tool.
constexpr qint64 FAKTOR = 64;
constexpr qint64 MINDESTENS = qint64(64) << 20;
constexpr qint64 HOECHSTENS = qint64(4) << 30;

qint64 grenzeFuer(const QString& archiv) {
    return std::clamp(QFileInfo(archiv).size() * FAKTOR, MINDESTENS, HOECHSTENS);
}

[[noreturn]] void zuGross(qint64 grenze) {
    throw TFFehler(QStringLiteral("Das Archiv packt sich auf mehr als %1 MB aus; so groß ist kein "
                                  "Werkzeug. Es wurde nichts ausgepackt.")
                       .arg(grenze >> 20));
}
using Schreiber = std::unique_ptr<archive, int (*)(archive*)>;

// libarchive's own reason in parentheses, or nothing when it gave none.
QString archivText(archive* a) {
    const char* text = archive_error_string(a);
    return text && *text ? QStringLiteral(" (%1)").arg(QString::fromUtf8(text)) : QString();
}

[[noreturn]] void beschaedigt(archive* a) {
    throw TFFehler(QStringLiteral("Das Archiv ist beschädigt oder unvollständig%1. Bitte die "
                                  "Datei neu laden.")
                       .arg(archivText(a)));
}

Leser oeffneArchiv(const QString& pfad) {
    if (!oeffne(QFile::encodeName(pfad).toStdString(), O_RDONLY).offen())
        throw TFFehler(QStringLiteral("Das Archiv „%1“ lässt sich nicht öffnen (%2).")
                           .arg(pfad, grund(errno)));
    Leser a(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(pfad).constData(), 1 << 16) !=
        ARCHIVE_OK)
        throw TFFehler(QStringLiteral("Das Archiv „%1“ lässt sich nicht lesen%2.")
                           .arg(pfad, archivText(a.get())));
    return a;
}

QString eintragsName(archive_entry* e) {
    if (const char* utf8 = archive_entry_pathname_utf8(e)) return QString::fromUtf8(utf8);
    return QFile::decodeName(archive_entry_pathname(e));
}

// A link's text as stored, without resolving it.
QByteArray lies(const QString& verweis) {
    QByteArray ziel(4096, '\0');
    const ssize_t n =
        ::readlink(QFile::encodeName(verweis).constData(), ziel.data(), size_t(ziel.size()));
    return n < 0 ? QByteArray() : ziel.left(n);
}

// Finder metadata that macOS keeps beside the real files.
bool istBeiwerk(const QString& name) {
    return name == QLatin1String("__MACOSX") || name.startsWith(QLatin1String("__MACOSX/"));
}

// The steps of a relative path inside the target folder, with "." dropped;
// nothing when it is absolute or climbs out of the folder.
std::optional<QStringList> schritte(const QStringList& basis, const QString& pfad) {
    if (pfad.startsWith(QLatin1Char('/'))) return std::nullopt;
    QStringList stapel = basis;
    for (const QString& teil : pfad.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (teil == QLatin1String(".")) continue;
        if (teil == QLatin1String("..")) {
            if (stapel.isEmpty()) return std::nullopt;
            stapel.removeLast();
        } else {
            stapel << teil;
        }
    }
    return stapel;
}

[[noreturn]] void unsicher(const QString& name) {
    throw TFFehler(QStringLiteral("Das Archiv enthält den unsicheren Eintrag „%1“, der aus dem "
                                  "Zielordner hinausführt. Es wurde nichts ausgepackt.")
                       .arg(name));
}

// Looks at every entry before a single byte is written.
void pruefe(const QString& pfad, qint64 grenze) {
    Leser a = oeffneArchiv(pfad);
    qint64 summe = 0;
    QSet<QString> verweise; // entries that are symbolic links
    archive_entry* e = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        const QString name = eintragsName(e);
        if (name.isEmpty()) unsicher(name);
        // ".." is refused outright, even where it would stay inside.
        if (name.startsWith(QLatin1Char('/')) ||
            name.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            unsicher(name);
        const QStringList teile = *schritte({}, name);
        for (qsizetype n = 1; n < teile.size(); ++n)
            if (verweise.contains(teile.mid(0, n).join(QLatin1Char('/')))) unsicher(name);

        const auto art = archive_entry_filetype(e);
        if (art != AE_IFREG && art != AE_IFDIR && art != AE_IFLNK)
            throw TFFehler(QStringLiteral("Das Archiv enthält „%1“, das weder Datei noch Ordner "
                                          "noch Verweis ist (etwa ein Gerät oder eine Pipe). Es "
                                          "wurde nichts ausgepackt.")
                               .arg(name));
        if (archive_entry_size_is_set(e)) summe += std::max<la_int64_t>(archive_entry_size(e), 0);
        if (summe > grenze) zuGross(grenze);

        if (archive_entry_filetype(e) == AE_IFLNK) {
            const char* ziel = archive_entry_symlink_utf8(e);
            if (!ziel) ziel = archive_entry_symlink(e);
            if (!ziel || !schritte(teile.mid(0, teile.size() - 1), QString::fromUtf8(ziel)))
                unsicher(name);
            verweise.insert(teile.join(QLatin1Char('/')));
        }
        const char* hart = archive_entry_hardlink_utf8(e);
        if (!hart) hart = archive_entry_hardlink(e);
        if (hart) {
            const QString ziel = QString::fromUtf8(hart);
            if (ziel.startsWith(QLatin1Char('/')) ||
                ziel.split(QLatin1Char('/')).contains(QStringLiteral("..")))
                unsicher(name);
        }
        archive_read_data_skip(a.get());
    }
    if (r != ARCHIVE_EOF) beschaedigt(a.get());
}

// Copies one entry's data; `geschrieben` counts the bytes of all entries.
void kopiereDaten(archive* von, archive* nach, qint64& geschrieben, qint64 grenze) {
    const void* block = nullptr;
    size_t laenge = 0;
    la_int64_t versatz = 0;
    for (;;) {
        pruefeBeendet();
        const int r = archive_read_data_block(von, &block, &laenge, &versatz);
        if (r == ARCHIVE_EOF) return;
        if (r < ARCHIVE_WARN) beschaedigt(von);
        // The sizes in an archive's directory may lie; what is written counts.
        geschrieben += qint64(laenge);
        if (geschrieben > grenze) zuGross(grenze);
        if (archive_write_data_block(nach, block, laenge, versatz) < ARCHIVE_WARN)
            throw TFFehler(
                QStringLiteral("Eine Datei lässt sich nicht schreiben%1.").arg(archivText(nach)));
    }
}

// Writes the archive into the current folder.
void entpacke(const QString& quelle, qint64 grenze) {
    qint64 geschrieben = 0;
    Leser a = oeffneArchiv(quelle);
    Schreiber w(archive_write_disk_new(), archive_write_free);
    // No ARCHIVE_EXTRACT_PERM: modes pass the umask and lose set-user-ID bits.
    archive_write_disk_set_options(w.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    archive_entry* e = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        pruefeBeendet();
        if (istBeiwerk(eintragsName(e))) continue;
        // Checked before; the archive is read a second time and could differ.
        const auto art = archive_entry_filetype(e);
        if (art != AE_IFREG && art != AE_IFDIR && art != AE_IFLNK) unsicher(eintragsName(e));
        if (archive_write_header(w.get(), e) < ARCHIVE_WARN)
            throw TFFehler(QStringLiteral("„%1“ lässt sich nicht auspacken%2.")
                               .arg(eintragsName(e), archivText(w.get())));
        if (archive_entry_size(e) > 0) kopiereDaten(a.get(), w.get(), geschrieben, grenze);
        if (archive_write_finish_entry(w.get()) < ARCHIVE_WARN)
            throw TFFehler(QStringLiteral("„%1“ lässt sich nicht auspacken%2.")
                               .arg(eintragsName(e), archivText(w.get())));
    }
    if (r != ARCHIVE_EOF) beschaedigt(a.get());
    if (archive_write_close(w.get()) < ARCHIVE_WARN)
        throw TFFehler(QStringLiteral("Das Auspacken ließ sich nicht abschließen%1.")
                           .arg(archivText(w.get())));
}

// Where a link's target leads, followed step by step through the links that
// really lie in the tree below `wurzel`: the steps below it, or nothing when
// the way leaves it (or loops).
std::optional<QStringList> folge(const QString& wurzel, QStringList stapel, const QString& ziel,
                                 int& tiefe) {
    if (ziel.startsWith(QLatin1Char('/'))) return std::nullopt;
    for (const QString& teil : ziel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (teil == QLatin1String(".")) continue;
        if (teil == QLatin1String("..")) {
            if (stapel.isEmpty()) return std::nullopt;
            stapel.removeLast();
            continue;
        }
        stapel << teil;
        const QString pfad = wurzel + QLatin1Char('/') + stapel.join(QLatin1Char('/'));
        struct stat info {};
        if (::lstat(QFile::encodeName(pfad).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            continue;
        if (++tiefe > 40) return std::nullopt;
        const QString weiter = QFile::decodeName(lies(pfad));
        stapel.removeLast();
        const auto aufgeloest = folge(wurzel, stapel, weiter, tiefe);
        if (!aufgeloest) return std::nullopt;
        stapel = *aufgeloest;
    }
    return stapel;
}

// Every link in the unpacked tree, checked against the tree as it really is:
// a chain of links that each look harmless can still lead out.
void pruefeVerweise(const QString& wurzel, const QStringList& unten = {}) {
    const QString ordner = wurzel + QLatin1Char('/') + unten.join(QLatin1Char('/'));
    for (const QString& name : QDir(ordner).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot)) {
        const QString pfad = ordner + QLatin1Char('/') + name;
        struct stat info {};
        if (::lstat(QFile::encodeName(pfad).constData(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            pruefeVerweise(wurzel, unten + QStringList{name});
        } else if (S_ISLNK(info.st_mode)) {
            int tiefe = 0;
            if (!folge(wurzel, unten, QFile::decodeName(lies(pfad)), tiefe)) {
                QFile::remove(pfad);
                unsicher((unten + QStringList{name}).join(QLatin1Char('/')));
            }
        }
    }
}

} // namespace

void auspacken(const QString& archiv, const QString& ziel) {
    aufSignaleAchten();
    const QString quelle = QFileInfo(archiv).absoluteFilePath();
    const qint64 grenze = grenzeFuer(quelle);
    pruefe(quelle, grenze);

    // A new folder is filled under a hidden name and renamed at the end, so a
    // failed run never leaves a half-unpacked tool that looks complete.
    const QFileInfo zielInfo(ziel);
    const QString eltern = zielInfo.absolutePath();
    if (!QDir().mkpath(eltern))
        throw TFFehler(QStringLiteral("Der Ordner „%1“ lässt sich nicht anlegen.").arg(eltern));
    std::optional<QTemporaryDir> zwischen;
    QString arbeit = zielInfo.absoluteFilePath();
    if (!zielInfo.exists()) {
        zwischen.emplace(eltern + QStringLiteral("/.ditto-XXXXXX"));
        if (!zwischen->isValid())
            throw TFFehler(QStringLiteral("Der Ordner „%1“ lässt sich nicht anlegen.").arg(ziel));
        arbeit = zwischen->path();
    }
    if (::chdir(QFile::encodeName(arbeit).constData()) != 0)
        throw TFFehler(
            QStringLiteral("Der Ordner „%1“ ist nicht erreichbar (%2).").arg(ziel, grund(errno)));

    entpacke(quelle, grenze);
    pruefeVerweise(arbeit);
    pruefeBeendet();

    if (zwischen) {
        const mode_t maske = ::umask(0);
        ::umask(maske);
        ::chmod(QFile::encodeName(arbeit).constData(), 0777 & ~maske);
        if (::rename(QFile::encodeName(arbeit).constData(),
                     QFile::encodeName(zielInfo.absoluteFilePath()).constData()) != 0)
            throw TFFehler(QStringLiteral("Der Ordner „%1“ lässt sich nicht anlegen (%2).")
                               .arg(ziel, grund(errno)));
        zwischen->setAutoRemove(false);
    }
}

} // namespace Ersatz
