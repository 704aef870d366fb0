#include "tests/platform/zipbau.h"

#include <QFile>
#include <archive.h>
#include <archive_entry.h>
#include <stdexcept>

void schreibeZip(const QString& pfad, const QList<ZipEintrag>& eintraege) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, QFile::encodeName(pfad).constData()) != ARCHIVE_OK)
        throw std::runtime_error("zip nicht anlegbar");
    for (const ZipEintrag& e : eintraege) {
        archive_entry* eintrag = archive_entry_new();
        archive_entry_set_pathname(eintrag, e.name.toUtf8().constData());
        archive_entry_set_perm(eintrag, e.modus);
        archive_entry_set_mtime(eintrag, 1700000000, 0);
        switch (e.art) {
        case ZipEintrag::Datei:
            archive_entry_set_filetype(eintrag, AE_IFREG);
            archive_entry_set_size(eintrag, e.inhalt.size());
            break;
        case ZipEintrag::Ordner:
            archive_entry_set_filetype(eintrag, AE_IFDIR);
            break;
        case ZipEintrag::Verweis:
            archive_entry_set_filetype(eintrag, AE_IFLNK);
            archive_entry_set_symlink(eintrag, e.inhalt.constData());
            break;
        }
        archive_write_header(a, eintrag);
        if (e.art == ZipEintrag::Datei)
            archive_write_data(a, e.inhalt.constData(), e.inhalt.size());
        archive_entry_free(eintrag);
    }
    archive_write_close(a);
    archive_write_free(a);
}
