/*
 * Builds a raw disk image from a plan, then hashes and compresses it. Each step runs only while
 * `fehler` is empty, and the caller gets the partly filled result with the reason when one fails.
 */
#include "tests/support/karten/boximage.h"

#include "tests/support/karten/kartenbild.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr qint64 MIB = 1 << 20;

} // namespace

Boximage baueBoximage(const QString& ordner, const Bauplan& plan) {
    Boximage bild;
    bild.roh = QDir(ordner).filePath(QStringLiteral("box.img"));
    // With `mib` 40 and `rest` 100 this is 41943040 + 100 = 41943140 bytes.
    bild.groesse = plan.mib * MIB + plan.rest;
    Partition boot = startPartition(plan.cmdline);
    boot.dateien += plan.startDateien;
    bild.fehler = baueKartenbild(bild.roh, bild.groesse, {boot, {Partition::Art::Roh, 17}});
    // Random data of its own in every place, so that no section equals another.
    QList<std::pair<qint64, qint64>> zufall; // offset, length
    for (qint64 mib : plan.datenAbMib)
        zufall.append({mib * MIB, MIB});
    // The tail starts where the last whole MiB ends; its seed below is `plan.mib`, as each block
    // is seeded with its own MiB offset.
    if (plan.rest > 0) zufall.append({plan.mib * MIB, plan.rest});
    for (const auto& [von, menge] : zufall)
        if (bild.fehler.isEmpty() &&
            !Testdaten::schreibeAn(bild.roh, von, Testdaten::zufall(menge, quint32(von / MIB))))
            bild.fehler = QStringLiteral("Zufallsdaten nicht schreibbar");
    if (!bild.fehler.isEmpty()) return bild;

    // Only now are the raw bytes final; hash and packed copy must both come from this state.
    bild.sha256 = sha256Von(bild.roh);
    // Any ending other than .xz is packed with gzip.
    const bool xz = plan.endung.endsWith(QStringLiteral(".xz"));
    bild.gepackt = packe(bild.roh, xz ? QStringLiteral("xz") : QStringLiteral("gzip"), true);
    if (bild.gepackt.isEmpty()) {
        bild.fehler = QStringLiteral("%1 nicht packbar").arg(bild.roh);
        return bild;
    }
    bild.shaGepackt = sha256Von(bild.gepackt);
    bild.groesseGepackt = QFileInfo(bild.gepackt).size();
    return bild;
}
