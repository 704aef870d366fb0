#include "tests/support/strom/kartenrichter.h"

#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QtEndian>
#include <cstring>

namespace {

constexpr qint64 KOPF = 1 << 20;
constexpr qint64 SEKTOR = 512;

// The first partition of an MBR: start and length in bytes; nothing without a
// boot signature or an entry.
std::optional<QPair<qint64, qint64>> ersteTeil(const QByteArray& karte) {
    if (karte.size() < SEKTOR || karte.at(510) != char(0x55) || karte.at(511) != char(0xaa))
        return std::nullopt;
    const auto* eintrag = reinterpret_cast<const uchar*>(karte.constData() + 446);
    const qint64 start = qFromLittleEndian<quint32>(eintrag + 8) * SEKTOR;
    const qint64 laenge = qFromLittleEndian<quint32>(eintrag + 12) * SEKTOR;
    if (eintrag[4] == 0 || start == 0 || laenge == 0) return std::nullopt;
    return QPair<qint64, qint64>{start, laenge};
}

bool nullen(const char* daten, qint64 n) {
    for (qint64 i = 0; i < n; ++i)
        if (daten[i] != 0) return false;
    return true;
}

bool gleich(const QByteArray& a, const QByteArray& b, qint64 von, qint64 bis) {
    return std::memcmp(a.constData() + von, b.constData() + von, size_t(bis - von)) == 0;
}

const Umgebung MTOOLS{{QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1")}};

// A file of the FAT file system in `abbild`; nothing when it is not there,
// an empty optional inside when it is there but unreadable.
std::optional<std::optional<QByteArray>> fatLesen(const QString& abbild, const QString& pfad) {
    const Programmlauf lauf =
        starte(QStringLiteral("mtype"), {QStringLiteral("-i"), abbild, QStringLiteral("::") + pfad},
               MTOOLS);
    if (lauf.ok()) return std::optional<QByteArray>(lauf.aus);
    if (lauf.fehler.contains("not found")) return std::nullopt;
    return std::optional<QByteArray>();
}

} // namespace

bool startbar(const QByteArray& karte) {
    const auto teil = ersteTeil(karte);
    if (!teil || teil->first + SEKTOR > karte.size()) return false;
    const char* boot = karte.constData() + teil->first;
    const auto bytesProSektor = qFromLittleEndian<quint16>(boot + 11);
    const auto proCluster = quint8(boot[13]);
    return boot[510] == char(0x55) && boot[511] == char(0xaa) &&
           (bytesProSektor == 512 || bytesProSektor == 1024 || bytesProSektor == 2048 ||
            bytesProSektor == 4096) &&
           proCluster != 0 && (proCluster & (proCluster - 1)) == 0;
}

Kartenrichter::Kartenrichter(Kartenerwartung erwartung)
    : e_(std::move(erwartung)), ordner_(QStringLiteral("/dev/shm/torvi-richter-XXXXXX")) {
    const auto teil = ersteTeil(e_.neu);
    if (!teil || e_.alt.size() < e_.neu.size()) {
        fehler_ = QStringLiteral("Das neue Image hat keine Startpartition oder die Karte ist "
                                 "kleiner als das Image.");
        return;
    }
    startVon_ = teil->first;
    startBis_ = teil->first + teil->second;
    const QString start = Testdaten::schreibe(ordner_.filePath(QStringLiteral("neu.fat")),
                                              e_.neu.mid(startVon_, startBis_ - startVon_));
    const Programmlauf liste = starte(QStringLiteral("mdir"),
                                      {QStringLiteral("-b"), QStringLiteral("-/"),
                                       QStringLiteral("-i"), start, QStringLiteral("::")},
                                      MTOOLS);
    if (!liste.ok()) {
        fehler_ = liste.meldung();
        return;
    }
    for (const QByteArray& zeile : liste.aus.split('\n')) {
        const QString pfad = QString::fromUtf8(zeile.trimmed()).mid(2); // without "::"
        if (pfad.isEmpty() || pfad.endsWith(QLatin1Char('/'))) continue;
        const auto inhalt = fatLesen(start, pfad);
        if (!inhalt || !*inhalt) {
            fehler_ = QStringLiteral("%1 im neuen Image nicht lesbar").arg(pfad);
            return;
        }
        imageDateien_.append({pfad, **inhalt});
    }
}

std::optional<QString> Kartenrichter::falsch(const QByteArray& zustand) {
    if (zustand.size() < e_.neu.size()) return QStringLiteral("Zustand kürzer als das Image");
    if (nullen(zustand.constData(), KOPF) || !startbar(zustand)) return std::nullopt;
    if (gleich(zustand, e_.alt, 0, e_.alt.size())) return std::nullopt; // untouched
    if (!gleich(zustand, e_.neu, 0, startVon_))
        return QStringLiteral("startbar, aber der Kopf ist nicht der des neuen Images");
    for (qint64 von = startBis_; von < e_.neu.size(); von += KOPF) {
        const qint64 bis = std::min(von + KOPF, e_.neu.size());
        if (!gleich(zustand, e_.neu, von, bis))
            return QStringLiteral("startbar, aber das Image weicht bei %1 MiB ab").arg(von >> 20);
    }
    if (gleich(zustand, e_.neu, startVon_, startBis_)) return std::nullopt;
    return startpartition(zustand);
}

std::optional<QString> Kartenrichter::startpartition(const QByteArray& zustand) {
    const QByteArrayView teil(zustand.constData() + startVon_, startBis_ - startVon_);
    const size_t schluessel = qHash(teil);
    if (const auto it = startUrteile_.constFind(schluessel); it != startUrteile_.constEnd())
        return *it;

    const QString fat =
        Testdaten::schreibe(ordner_.filePath(QStringLiteral("zustand.fat")), teil.toByteArray());
    std::optional<QString> urteil;
    for (const auto& [pfad, inhalt] : imageDateien_) {
        const auto gelesen = fatLesen(fat, pfad);
        if (!gelesen || !*gelesen || **gelesen != inhalt) {
            urteil = QStringLiteral("startbar, aber %1 des Images ist nicht ganz").arg(pfad);
            break;
        }
    }
    for (const auto& [name, inhalt] : e_.startdateien) {
        if (urteil) break;
        const auto gelesen = fatLesen(fat, name);
        if (gelesen && inhalt.isNull())
            urteil = QStringLiteral("startbar, aber %1 ist da, ohne dass der Auftrag sie schreibt")
                         .arg(name);
        else if (gelesen && (!*gelesen || **gelesen != inhalt))
            urteil =
                QStringLiteral("startbar, aber %1 ist da und nicht genau das Geschriebene (%2)")
                    .arg(name, *gelesen ? QString::fromLatin1((*gelesen)->toHex().left(40))
                                        : QStringLiteral("unlesbar"));
    }
    startUrteile_.insert(schluessel, urteil);
    return urteil;
}
