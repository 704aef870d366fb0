#include "lyra/lyra.h"
#include "lyra/zeilen.h"
#include "platform/plattform.h"

QStringList Kern::rockusbAus(const QString& upgradeToolLd) {
    static const QString vendor = QStringLiteral("Vid=0x2207");
    static const QString vendorKlein = vendor.toLower();
    static const QRegularExpression modus(QStringLiteral("Mode=[A-Za-z]+"));
    QStringList modi;
    for (const QString& zeile : Lyra::zeilen(upgradeToolLd)) {
        if (!zeile.contains(vendor) && !zeile.contains(vendorKlein)) continue;
        const auto treffer = modus.match(zeile);
        if (treffer.hasMatch()) modi << treffer.captured().mid(5);
    }
    return modi;
}

QStringList Kern::rockusb(const QString& upgradeTool, const Stand& stand, const Takt& takt) {
    ProzessErgebnis lauf;
    try {
        lauf = prozess(upgradeTool, {QStringLiteral("LD")}, takt.lyraListenFrist, stand, takt);
    } catch (const TFFehler& f) {
        // A cancel is no hanging tool: it stays "Abgebrochen.", without the hint.
        stand.pruefeAbbruch();
        throw TFFehler(f.text + QStringLiteral(" Die Lyra vom USB abziehen, wieder anstecken und "
                                               "noch einmal starten."));
    } catch (...) {
        return {};
    }
    return rockusbAus(lauf.aus);
}

bool Kern::rockchipAmUsb() {
    try {
        const auto lauf = prozess(Plattform::systemwerkzeug(QStringLiteral("ioreg")),
                                  {QStringLiteral("-p"), QStringLiteral("IOUSB"),
                                   QStringLiteral("-l"), QStringLiteral("-w0")},
                                  20);
        return lauf.aus.contains(QStringLiteral("\"idVendor\" = 8711"));
    } catch (...) {
        return false;
    }
}
