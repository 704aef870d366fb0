#include "platform/linux/auspacken.h"
#include "core/fehler.h"
#include "platform/linux/griff.h"
#include "platform/linux/start.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ersatz {

namespace {

using Leser = std::unique_ptr<archive, int (*)(archive*)>;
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
    if (!oeffne(pfad, O_RDONLY).offen())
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
void pruefe(const QString& pfad) {
    Leser a = oeffneArchiv(pfad);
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

void kopiereDaten(archive* von, archive* nach) {
    const void* block = nullptr;
    size_t laenge = 0;
    la_int64_t versatz = 0;
    for (;;) {
        const int r = archive_read_data_block(von, &block, &laenge, &versatz);
        if (r == ARCHIVE_EOF) return;
        if (r < ARCHIVE_WARN) beschaedigt(von);
        if (archive_write_data_block(nach, block, laenge, versatz) < ARCHIVE_WARN)
            throw TFFehler(
                QStringLiteral("Eine Datei lässt sich nicht schreiben%1.").arg(archivText(nach)));
    }
}

// Writes the archive into the current folder.
void entpacke(const QString& quelle) {
    Leser a = oeffneArchiv(quelle);
    Schreiber w(archive_write_disk_new(), archive_write_free);
    // No ARCHIVE_EXTRACT_PERM: modes pass the umask and lose set-user-ID bits.
    archive_write_disk_set_options(w.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    archive_entry* e = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        if (istBeiwerk(eintragsName(e))) continue;
        if (archive_write_header(w.get(), e) < ARCHIVE_WARN)
            throw TFFehler(QStringLiteral("„%1“ lässt sich nicht auspacken%2.")
                               .arg(eintragsName(e), archivText(w.get())));
        if (archive_entry_size(e) > 0) kopiereDaten(a.get(), w.get());
        if (archive_write_finish_entry(w.get()) < ARCHIVE_WARN)
            throw TFFehler(QStringLiteral("„%1“ lässt sich nicht auspacken%2.")
                               .arg(eintragsName(e), archivText(w.get())));
    }
    if (r != ARCHIVE_EOF) beschaedigt(a.get());
    if (archive_write_close(w.get()) < ARCHIVE_WARN)
        throw TFFehler(QStringLiteral("Das Auspacken ließ sich nicht abschließen%1.")
                           .arg(archivText(w.get())));
}

} // namespace

void auspacken(const QString& archiv, const QString& ziel) {
    const QString quelle = QFileInfo(archiv).absoluteFilePath();
    pruefe(quelle);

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

    entpacke(quelle);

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
