/*
 * Splits an HTTP head off a growing receive buffer and looks up its fields without regard to case.
 */
#include "tests/support/httpserver/httpkopf.h"

QByteArray HttpKopf::feld(const QByteArray& name) const {
    const QByteArray gesucht = name.toLower();
    for (const QByteArray& z : felder) {
        const qsizetype doppel = z.indexOf(':');
        if (doppel >= 0 && feldname(z) == gesucht) return z.mid(doppel + 1).trimmed();
    }
    return {};
}

QByteArray feldname(const QByteArray& zeile) {
    // Without a colon indexOf gives -1, and left(-1) is the whole line.
    return zeile.left(zeile.indexOf(':')).trimmed().toLower();
}

std::optional<HttpKopf> kopfAbnehmen(QByteArray& puffer) {
    const qsizetype ende = puffer.indexOf("\r\n\r\n");
    if (ende < 0) return std::nullopt;
    const QList<QByteArray> zeilen = puffer.left(ende).split('\n');
    // The 4 bytes are the blank line's "\r\n\r\n"; a body that has already arrived stays in
    // `puffer`.
    puffer.remove(0, ende + 4);
    HttpKopf kopf;
    kopf.ersteZeile = zeilen.value(0).trimmed();
    for (qsizetype i = 1; i < zeilen.size(); ++i)
        kopf.felder.append(zeilen[i].trimmed());
    return kopf;
}
