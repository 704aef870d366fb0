#include "tests/platform/zipbau.h"

#include <QFile>
#include <archive.h>
#include <archive_entry.h>
#include <stdexcept>

#include <sys/stat.h>

namespace {

quint32 zahl(const QByteArray& d, qsizetype bei, int bytes) {
    quint32 wert = 0;
    for (int i = bytes - 1; i >= 0; --i)
        wert = (wert << 8) | quint8(d[bei + i]);
    return wert;
}

// Gives entries the file type of their Art in the Unix mode that the central
// directory keeps in the upper half of each entry's external attributes.
void umarten(const QString& pfad, const QList<ZipEintrag>& eintraege) {
    QFile datei(pfad);
    if (!datei.open(QIODevice::ReadWrite)) throw std::runtime_error("zip nicht lesbar");
    QByteArray d = datei.readAll();
    bool geaendert = false;
    for (qsizetype bei = d.indexOf("PK\x01\x02"); bei >= 0;
         bei = d.indexOf("PK\x01\x02", bei + 4)) {
        const qsizetype laenge = zahl(d, bei + 28, 2);
        const QString name = QString::fromUtf8(d.mid(bei + 46, laenge));
        for (const ZipEintrag& e : eintraege) {
            if (e.name != name) continue;
            quint32 typ = 0;
            if (e.art == ZipEintrag::Zeichengeraet) typ = S_IFCHR;
            if (e.art == ZipEintrag::Blockgeraet) typ = S_IFBLK;
            if (!typ) continue;
            const quint32 attribute = ((typ | quint32(e.modus)) << 16) | zahl(d, bei + 38, 2);
            for (int i = 0; i < 4; ++i)
                d[bei + 38 + i] = char((attribute >> (8 * i)) & 0xff);
            geaendert = true;
        }
    }
    if (!geaendert) return;
    datei.seek(0);
    datei.write(d);
}

} // namespace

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
        case ZipEintrag::Zeichengeraet:
        case ZipEintrag::Blockgeraet:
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
    umarten(pfad, eintraege);
}
