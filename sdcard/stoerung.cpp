#include "platform/plattform.h"
#include "sdcard/pruefung.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <limits>

std::optional<Kern::Stoerung> Kern::stoerung(bool aktiv, const QString& disk) {
    const auto wert = aktiv ? Einstellungen::stoerung() : std::nullopt;
    if (!wert) return std::nullopt;
    const QStringList teile = wert->split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (teile.size() != 2 && teile.size() != 3) return std::nullopt;
    // A third part names the one card of several that has the fault.
    if (teile.size() == 3 && teile[2] != disk) return std::nullopt;

    static const QRegularExpression ziffern(QStringLiteral("^[0-9]+$"));
    if (!ziffern.match(teile[1]).hasMatch()) return std::nullopt;
    bool zahl = false;
    const qint64 mib = teile[1].toLongLong(&zahl);
    // The offset in bytes must still fit, or the fault would land somewhere else.
    if (!zahl || mib > (std::numeric_limits<qint64>::max() >> 20)) return std::nullopt;

    const QString& art = teile[0];
    if (art != QStringLiteral("fest") && art != QStringLiteral("wechselnd") &&
        art != QStringLiteral("ende"))
        return std::nullopt;
    return Stoerung{art, mib << 20};
}

namespace {

// Where the fault lies on the card; nothing when it lies beyond the image.
std::optional<qint64> stoerungsEnde(qint64 groesse, const Kern::Stoerung& s) {
    const qint64 ende = s.ab + 4096;
    if (groesse < ende) return std::nullopt;
    return s.art == QStringLiteral("ende") ? groesse : ende;
}

void nulle(int fd, Blocklager& lager, qint64 von, qint64 bis) {
    const Block block = lager.nimm();
    char* const nullen = block.daten();
    std::memset(nullen, 0, size_t(TF_BLOCK));
    // The card's last sector past the image holds padding zeros anyway.
    const qint64 sektorEnde = Image::aufSektor(bis, Plattform::sektorGroesse(fd));
    for (qint64 stelle = von; stelle < sektorEnde; stelle += TF_BLOCK)
        Kern::schreibeGanz(fd, nullen, std::min(TF_BLOCK, sektorEnde - stelle), stelle);
}

} // namespace

void Image::stoereKopf(int fd, Blocklager& lager, qint64 groesse, const Kern::Stoerung& s) {
    const auto bis = stoerungsEnde(groesse, s);
    if (bis && s.ab < TF_KOPF) nulle(fd, lager, s.ab, std::min(*bis, TF_KOPF));
}

void Image::stoere(Stand& stand, int fd, Blocklager& lager, qint64 groesse,
                   const Kern::Stoerung& s) {
    const auto ende = stoerungsEnde(groesse, s);
    if (!ende) return;
    const qint64 bis = *ende;
    nulle(fd, lager, s.ab, bis);
    stand.log(QStringLiteral("Prüfstand: ab %1 %2 genullt")
                  .arg(Kern::groesse(double(s.ab)), Kern::groesse(double(bis - s.ab))));
}
