#include "dashboard/anfrage.h"

#include "dashboard/dashboard.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

QString unerreichbar(const QString& fehler) {
    return QStringLiteral("Der Server ist nicht erreichbar. Internetverbindung prüfen. (%1)")
        .arg(fehler);
}

QUrl zielAdresse(const QString& basis, const QString& endpunkt) {
    const QString text = basis + endpunkt;
    const QUrl url(text, QUrl::StrictMode);
    const QString schema = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (schema != QLatin1String("http") && schema != QLatin1String("https")))
        throw TFFehler(QStringLiteral("Die Adresse „%1“ ist keine gültige Adresse für das "
                                      "Dashboard. TORVIFLASH_API berichtigen oder entfernen.")
                           .arg(text));
    return url;
}

// Errors Qt derives from an HTTP status are answers, not transport failures:
// the envelope decides about them.
bool transportFehler(QNetworkReply::NetworkError fehler, bool hatStatus) {
    if (fehler == QNetworkReply::NoError) return false;
    if (!hatStatus) return true;
    return fehler < QNetworkReply::ContentAccessDenied ||
           fehler == QNetworkReply::ProtocolUnknownError ||
           fehler == QNetworkReply::ProtocolFailure;
}

QJsonObject umschlag(int status, const QByteArray& koerper) {
    const QJsonDocument dokument = QJsonDocument::fromJson(koerper);
    const QJsonValue antwort = dokument.isObject() ? QJsonValue(dokument.object()) : QJsonValue();
    if (status >= 200 && status <= 299)
        if (const auto daten = Kern::feld<QJsonObject>(antwort, QStringLiteral("data")))
            return *daten;
    if (const auto fehler = Kern::feld<QString>(antwort, QStringLiteral("error")))
        throw TFFehler(*fehler);
    throw TFFehler(QStringLiteral("Antwort des Servers: HTTP %1").arg(status));
}

} // namespace

QJsonObject Dashboard::anfragen(const QString& basis, const QString& endpunkt,
                                const QJsonObject& inhalt, double frist) {
    // A fresh manager has neither cache nor cookies; these keep it that way
    // without the cache headers Qt would add for a forced network load.
    QNetworkRequest anfrage = Kern::webAnfrage(zielAdresse(basis, endpunkt));
    anfrage.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    anfrage.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    anfrage.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    QNetworkAccessManager verwalter;
    std::unique_ptr<QNetworkReply> antwort(
        verwalter.post(anfrage, QJsonDocument(inhalt).toJson(QJsonDocument::Compact)));

    QEventLoop schleife;
    QTimer uhr;
    uhr.setSingleShot(true);
    bool abgelaufen = false;
    QObject::connect(antwort.get(), &QNetworkReply::finished, &schleife, &QEventLoop::quit);
    QObject::connect(&uhr, &QTimer::timeout, &schleife, [&] {
        abgelaufen = true;
        antwort->abort();
    });
    uhr.start(std::chrono::milliseconds(qint64(frist * 1000)));
    if (!antwort->isFinished()) schleife.exec();
    uhr.stop();

    if (abgelaufen)
        throw TFFehler(unerreichbar(QStringLiteral("Zeitüberschreitung nach %1 Sekunden")
                                        .arg(QLocale(QStringLiteral("de_AT")).toString(frist))));
    const QVariant status = antwort->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (transportFehler(antwort->error(), status.isValid()))
        throw TFFehler(unerreichbar(antwort->errorString()));
    return umschlag(status.isValid() ? status.toInt() : 0, antwort->readAll());
}
