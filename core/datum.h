#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

// A date formatter with the locale "de_AT" and a fixed pattern.
class Datumsformat {
  public:
    explicit Datumsformat(QString vorlage) : muster(std::move(vorlage)) {}

    QString text(const QDateTime& zeit) const { return ort.toString(zeit, muster); }
    QString text(const QDate& datum) const { return ort.toString(datum, muster); }
    // The date a text shows in this pattern; nothing when it does not fit.
    std::optional<QDate> datum(const QString& text) const;

  private:
    QLocale ort{QStringLiteral("de_AT")};
    QString muster;
};

// A fresh formatter for a pattern such as "yyyy-MM-dd".
inline Datumsformat tf(const QString& muster) {
    return Datumsformat(muster);
}
