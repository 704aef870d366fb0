#include "platform/linux/usbbaum.h"
#include "platform/linux/sysfs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>

namespace Ersatz {

namespace {

QString text(const QString& pfad) {
    return QString::fromStdString(lies(QFile::encodeName(pfad).toStdString()));
}

qint64 zahl(const QString& pfad) {
    return liesZahl(QFile::encodeName(pfad).toStdString());
}

int hex(const QString& text) {
    bool ok = false;
    const int wert = text.toInt(&ok, 16);
    return ok ? wert : 0;
}

QString zitat(const QString& text) {
    QString s = text;
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// macOS's locationID: the bus in the top byte, then one nibble per port.
qint64 ort(const UsbGeraet& g) {
    qint64 wert = qint64(g.bus & 0xff) << 24;
    for (qsizetype i = 0; i < g.anschluesse.size() && i < 6; ++i)
        wert |= qint64(g.anschluesse[i] & 0xf) << (20 - 4 * i);
    return wert;
}

} // namespace

QList<UsbGeraet> usbGeraete() {
    // Root hubs are usbN, devices BUS-PORT[.PORT…]; interfaces carry a colon.
    static const QRegularExpression wurzel(QStringLiteral("^usb([0-9]+)$"));
    static const QRegularExpression geraet(QStringLiteral("^([0-9]+)-([0-9]+(\\.[0-9]+)*)$"));
    QList<UsbGeraet> liste;
    const QDir ordner(QFile::decodeName(sysfs().c_str()) + QStringLiteral("/bus/usb/devices"));
    for (const QString& name : ordner.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        UsbGeraet g;
        g.name = name;
        if (const auto w = wurzel.match(name); w.hasMatch()) {
            g.bus = w.captured(1).toInt();
        } else if (const auto t = geraet.match(name); t.hasMatch()) {
            g.bus = t.captured(1).toInt();
            for (const QString& port : t.captured(2).split(QLatin1Char('.')))
                g.anschluesse << port.toInt();
        } else {
            continue;
        }
        const QString pfad = ordner.filePath(name) + QLatin1Char('/');
        g.hersteller = hex(text(pfad + QStringLiteral("idVendor")));
        g.produkt = hex(text(pfad + QStringLiteral("idProduct")));
        g.adresse = int(zahl(pfad + QStringLiteral("devnum")));
        g.herstellerName = text(pfad + QStringLiteral("manufacturer"));
        g.produktName = text(pfad + QStringLiteral("product"));
        g.seriennummer = text(pfad + QStringLiteral("serial"));
        g.geschwindigkeit = int(zahl(pfad + QStringLiteral("speed")));
        liste << g;
    }
    std::sort(liste.begin(), liste.end(), [](const UsbGeraet& a, const UsbGeraet& b) {
        return a.bus != b.bus ? a.bus < b.bus : a.anschluesse < b.anschluesse;
    });
    return liste;
}

QString usbEbene(const QList<UsbGeraet>& geraete, bool eigenschaften) {
    QString text = QStringLiteral("+-o Root  <class IORegistryEntry>\n");
    for (const UsbGeraet& g : geraete) {
        const QString einzug(2 * (g.anschluesse.size() + 1), QLatin1Char(' '));
        const QString titel = g.produktName.isEmpty() ? g.name : g.produktName;
        text += einzug + QStringLiteral("+-o %1@%2  <class IOUSBHostDevice>\n")
                             .arg(titel)
                             .arg(ort(g), 8, 16, QLatin1Char('0'));
        if (!eigenschaften) continue;
        const QString innen = einzug + QStringLiteral("| ");
        text += innen + QStringLiteral("{\n");
        const auto zeile = [&](const QString& schluessel, const QString& wert) {
            text += innen + QStringLiteral("  ") + zitat(schluessel) + QStringLiteral(" = ") +
                    wert + QLatin1Char('\n');
        };
        zeile(QStringLiteral("idProduct"), QString::number(g.produkt));
        zeile(QStringLiteral("idVendor"), QString::number(g.hersteller));
        zeile(QStringLiteral("locationID"), QString::number(ort(g)));
        zeile(QStringLiteral("USB Address"), QString::number(g.adresse));
        zeile(QStringLiteral("Device Speed"), QString::number(g.geschwindigkeit));
        if (!g.herstellerName.isEmpty())
            zeile(QStringLiteral("USB Vendor Name"), zitat(g.herstellerName));
        if (!g.produktName.isEmpty())
            zeile(QStringLiteral("USB Product Name"), zitat(g.produktName));
        if (!g.seriennummer.isEmpty())
            zeile(QStringLiteral("USB Serial Number"), zitat(g.seriennummer));
        text += innen + QStringLiteral("}\n") + innen + QLatin1Char('\n');
    }
    return text;
}

} // namespace Ersatz
