#include "update/update.h"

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

} // namespace

bool Kern::neuer(const std::optional<QString>& version) {
    if (!version) return false;
    const QList<qint64> neu = stuecke(*version);
    const QList<qint64> laufend = stuecke(QString::fromLatin1(TF_VERSION));
    for (qsizetype i = 0; i < std::max(neu.size(), laufend.size()); ++i) {
        const qint64 a = i < neu.size() ? neu[i] : 0;
        const qint64 b = i < laufend.size() ? laufend[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}
