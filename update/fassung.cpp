#include "platform/plattform.h"
#include "update/update.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

namespace {

// Each dot-separated piece as a number; a piece that is not plain decimal
// (such as "3-beta") counts as 0.
QList<qint64> stuecke(const QString& version) {
    QList<qint64> zahlen;
    for (const QString& stueck : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 zahl = stueck.toLongLong(&ok, 10);
        const bool dezimal =
            std::all_of(stueck.cbegin(), stueck.cend(), [](QChar c) { return c.isDigit(); });
        zahlen << (ok && dezimal ? zahl : 0);
    }
    return zahlen;
}

bool neuerAls(const QString& neu, const QString& laufend) {
    const QList<qint64> a = stuecke(neu);
    const QList<qint64> b = stuecke(laufend);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = i < a.size() ? a[i] : 0;
        const qint64 y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

QString ausBuendel() {
    const QString app = Plattform::appOrt();
    if (QFileInfo(app).suffix() != QLatin1String("app")) return {};
    QFile datei(app + QStringLiteral("/Contents/Info.plist"));
    if (!datei.open(QIODevice::ReadOnly)) return {};
    const auto info = Kern::plistLesen(datei.readAll());
    if (!info) return {};
    const auto v =
        Kern::feld<QString>(QVariant(*info), QStringLiteral("CFBundleShortVersionString"));
    return v && Kern::istFassung(*v) ? *v : QString();
}

} // namespace

bool Kern::istFassung(const QString& text) {
    bool ziffer = false;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            ziffer = true;
        else if (c != QLatin1Char('.'))
            return false;
    }
    return ziffer;
}

QString Kern::laufendeFassung() {
    // Read once: after an update the bundle on disk is already the new one,
    // while this process still runs the old code.
    static const QString fassung = [] {
        const QString v = ausBuendel();
        return v.isEmpty() ? QString::fromLatin1(TF_VERSION) : v;
    }();
    return fassung;
}

bool Kern::neuer(const std::optional<QString>& version) {
    // Only digits and dots: the version also names the staging copy beside
    // the app, so a slash or anything else must never get that far.
    if (!version || !istFassung(*version)) return false;
    return neuerAls(*version, laufendeFassung());
}
