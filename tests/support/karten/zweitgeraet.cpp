#include "tests/support/karten/zweitgeraet.h"

#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QFileInfo>

Zweitgeraet::Zweitgeraet(const QString& datei, qint64 versatz)
    : datei_(QFileInfo(datei).canonicalFilePath()) {
    const Programmlauf lauf =
        starte(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"),
                                           QStringLiteral("-o"), QString::number(versatz), datei});
    if (lauf.ok())
        disk_ = QString::fromLocal8Bit(lauf.aus).trimmed().mid(5);
    else
        fehler_ = lauf.meldung();
}

Zweitgeraet::~Zweitgeraet() {
    if (disk_.isEmpty()) return;
    // A number given up by someone else may belong to a test running alongside by now.
    const QString hinter = QString::fromLocal8Bit(
        Testdaten::lies(QStringLiteral("/sys/block/%1/loop/backing_file").arg(disk_)).trimmed());
    if (QFileInfo(hinter).canonicalFilePath() == datei_)
        starte(QStringLiteral("losetup"), {QStringLiteral("-d"), QStringLiteral("/dev/") + disk_});
}
