#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Real zip archives for tests, written with libarchive.
struct ZipEintrag {
    // Zeichengeraet and Blockgeraet: empty files whose Unix mode in the
    // archive's directory says otherwise, as a hostile archive may.
    enum Art { Datei, Ordner, Verweis, Zeichengeraet, Blockgeraet };
    QString name;
    Art art = Datei;
    QByteArray inhalt; // a link's target for Verweis
    int modus = 0644;
};

void schreibeZip(const QString& pfad, const QList<ZipEintrag>& eintraege);
