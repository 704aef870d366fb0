#include "app/app.h"

namespace {

// The numbers of a version text; a piece that is not a plain decimal number counts as 0.
QList<qint64> stellen(const QString& version) {
    QList<qint64> zahlen;
    for (const QString& teil : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 zahl = teil.toLongLong(&ok);
        const bool schlicht =
            std::all_of(teil.begin(), teil.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        zahlen.append(ok && schlicht ? zahl : 0);
    }
    return zahlen;
}

} // namespace

bool App::neuer(const std::optional<QString>& version) {
    if (!version) return false;
    const QList<qint64> neu = stellen(*version);
    const QList<qint64> laufend = stellen(QLatin1String(TF_VERSION));
    for (qsizetype i = 0; i < std::max(neu.size(), laufend.size()); ++i) {
        const qint64 a = neu.value(i, 0), b = laufend.value(i, 0);
        if (a != b) return a > b;
    }
    return false;
}
