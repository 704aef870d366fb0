#include "sdcard/kartenwahl.h"

#include "platform/plattform.h"
#include "sdcard/sdcard.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The dictionaries of a property-list list; other elements are skipped.
QList<QVariantMap> eintraege(const QVariant& wert) {
    QList<QVariantMap> ergebnis;
    if (wert.typeId() != QMetaType::QVariantList) return ergebnis;
    for (const QVariant& v : wert.toList())
        if (v.typeId() == QMetaType::QVariantMap) ergebnis.append(v.toMap());
    return ergebnis;
}

std::optional<QStringList> texte(const QVariant& wert) {
    if (wert.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList ergebnis;
    for (const QVariant& v : wert.toList()) {
        if (v.typeId() != QMetaType::QString) return std::nullopt;
        ergebnis.append(v.toString());
    }
    return ergebnis;
}

std::optional<qint64> groesse(const QVariantMap& info) {
    auto zahl = [&](const QString& schluessel) -> std::optional<double> {
        const QVariant v = info.value(schluessel);
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return v.toDouble();
        default:
            return std::nullopt;
        }
    };
    std::optional<double> bytes = zahl(QStringLiteral("TotalSize"));
    if (!bytes) bytes = zahl(QStringLiteral("Size"));
    // 2^63 itself does not fit; anything beyond is no real disk either.
    if (!bytes) return std::nullopt;
    return alsGanzzahl(*bytes);
}

QStringList volumeNamen(const QVariantMap& liste, const QString& disk) {
    QStringList namen;
    for (const QVariantMap& eintrag :
         eintraege(liste.value(QStringLiteral("AllDisksAndPartitions")))) {
        if (Kern::feld<QString>(QVariant(eintrag), QStringLiteral("DeviceIdentifier")) != disk)
            continue;
        for (const QVariantMap& teil : eintraege(eintrag.value(QStringLiteral("Partitions")))) {
            const QVariant name = teil.value(QStringLiteral("VolumeName"));
            if (name.typeId() == QMetaType::QString && !name.toString().isEmpty())
                namen.append(name.toString());
        }
        break;
    }
    return namen;
}

QString text(const QVariantMap& info, const QString& schluessel) {
    return Kern::feld<QString>(QVariant(info), schluessel).value_or(QString());
}

} // namespace

QList<Medium> Kartenwahl::waehle(const QVariantMap& liste, const InfoAbfrage& info,
                                 const Auswahl& auswahl) {
    QList<Medium> medien;
    const auto ganze = texte(liste.value(QStringLiteral("WholeDisks")));
    if (!ganze) return medien;

    for (const QString& d : *ganze) {
        if (auswahl.system.contains(d)) continue;
        const auto angaben = info(d);
        if (!angaben) continue;
        const QVariant a(*angaben);

        const auto intern = Kern::feld<bool>(a, QStringLiteral("Internal"));
        const bool extern_ = intern ? !*intern : false;
        const QString art = text(*angaben, QStringLiteral("VirtualOrPhysical"));
        const bool sdKarte =
            text(*angaben, QStringLiteral("BusProtocol")) == QLatin1String("Secure Digital") &&
            Kern::feld<bool>(a, QStringLiteral("RemovableMedia")) == true;
        const bool testabbild = auswahl.testabbild.contains(d);

        if (auswahl.auchVirtuell ? !testabbild
                                 : !((extern_ || sdKarte) && art == QLatin1String("Physical")))
            continue;
        if (Kern::feld<bool>(a, QStringLiteral("WholeDisk")) == false) continue;

        const auto bytes = groesse(*angaben);
        if (!bytes || *bytes <= 0) continue;
        if (!testabbild) {
            const double gb = double(*bytes) / 1073741824.0;
            if (gb < auswahl.minGB || gb > auswahl.maxGB) continue;
        }

        Medium m;
        m.disk = d;
        m.name = ohneRand(text(*angaben, QStringLiteral("MediaName")));
        if (m.name.isEmpty())
            m.name = testabbild ? QStringLiteral("Abbild") : QStringLiteral("Wechselmedium");
        m.bytes = *bytes;
        m.kennung = QStringList{d, m.name, QString::number(m.bytes),
                                text(*angaben, QStringLiteral("IORegistryEntryName")),
                                text(*angaben, QStringLiteral("DeviceTreePath"))}
                        .join(QLatin1Char('|'));
        const QStringList volumes = volumeNamen(liste, d);
        m.anzeige = Kern::groesse(double(m.bytes)) + QStringLiteral(" · ") + m.name;
        if (!volumes.isEmpty())
            m.anzeige +=
                QStringLiteral(" (") + volumes.join(QStringLiteral(", ")) + QLatin1Char(')');
        m.schreibbar = Kern::feld<bool>(a, QStringLiteral("WritableMedia")).value_or(true);
        medien.append(m);
    }
    return medien;
}

QSet<QString> Kartenwahl::testabbildDisks(const QVariantMap& hdiutilInfo,
                                          const QString& testabbild) {
    QSet<QString> disks;
    const QVariant angehaengte = hdiutilInfo.value(QStringLiteral("images"));
    if (angehaengte.typeId() != QMetaType::QVariantList) return disks;
    // Symbolic links are resolved on both sides: the image may be named through one.
    auto normal = [](const QString& pfad) {
        const QString echt = QFileInfo(pfad).canonicalFilePath();
        return echt.isEmpty() ? QFileInfo(pfad).absoluteFilePath() : echt;
    };
    const QString gesucht = normal(testabbild);
    static const QRegularExpression ganzeDisk(Plattform::testabbildMuster());
    for (const QVariantMap& angehaengt : eintraege(angehaengte)) {
        const QVariant pfad = angehaengt.value(QStringLiteral("image-path"));
        if (pfad.typeId() != QMetaType::QString || normal(pfad.toString()) != gesucht) continue;
        for (const QVariantMap& teil :
             eintraege(angehaengt.value(QStringLiteral("system-entities")))) {
            const QVariant eintrag = teil.value(QStringLiteral("dev-entry"));
            if (eintrag.typeId() == QMetaType::QString &&
                ganzeDisk.match(eintrag.toString()).hasMatch())
                disks.insert(eintrag.toString().mid(5));
        }
    }
    return disks;
}
