#include "download/netz.h"

#include "core/core.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace Netz {

std::optional<QUrl> url(const QString& adresse) {
    const QUrl u(adresse, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty()) return std::nullopt;
    const QString schema = u.scheme();
    if (schema != QLatin1String("http") && schema != QLatin1String("https")) return std::nullopt;
    return u;
}

QString ungueltig(const QString& adresse) {
    return QStringLiteral("Die Adresse „%1“ ist keine gültige Internetadresse.").arg(adresse);
}

QNetworkRequest anfrage(const QUrl& url, double datenFrist) {
    QNetworkRequest r = Kern::webAnfrage(url);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                   QNetworkRequest::NoLessSafeRedirectPolicy);
    r.setTransferTimeout(int(std::max(1.0, datenFrist * 1000)));
    return r;
}

std::runtime_error transportFehler(const QNetworkReply& antwort, bool selbstAbgebrochen,
                                   double datenFrist) {
    // Qt ends a transfer whose wait for data ran out as if it had been cancelled.
    if (antwort.error() == QNetworkReply::OperationCanceledError && !selbstAbgebrochen)
        return std::runtime_error(
            QStringLiteral("Der Server hat %1 Sekunden lang keine Daten geschickt.")
                .arg(qint64(datenFrist))
                .toStdString());
    return std::runtime_error(antwort.errorString().toStdString());
}

bool beenden(QNetworkReply& antwort) {
    if (status(antwort).value_or(0) >= 400) return false;
    antwort.abort();
    return true;
}

std::optional<int> status(const QNetworkReply& antwort) {
    const QVariant s = antwort.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!s.isValid()) return std::nullopt;
    return s.toInt();
}

QString kopfFehlt(double kopfFrist) {
    return QStringLiteral("Der Server hat innerhalb von %1 Sekunden keinen lesbaren Antwortkopf "
                          "geschickt. Bitte später noch einmal versuchen.")
        .arg(kopfFrist);
}

void hole(const QNetworkRequest& anfrage, qint64 lesepuffer,
          const std::function<void(QNetworkReply&)>& eingang,
          const std::function<void(QNetworkReply&)>& schluss,
          const std::function<bool()>& aufhoeren, double kopfFrist, bool* ohneKopf) {
    const auto zugang = Kern::webZugang();
    std::unique_ptr<QNetworkReply> antwort(zugang->get(anfrage));
    antwort->setReadBufferSize(lesepuffer);
    QEventLoop schleife;
    QTimer wache;
    QObject::connect(antwort.get(), &QNetworkReply::readyRead, [&] { eingang(*antwort); });
    QObject::connect(antwort.get(), &QNetworkReply::finished, [&] {
        schluss(*antwort);
        schleife.quit();
    });
    QElapsedTimer uhr;
    uhr.start();
    QObject::connect(&wache, &QTimer::timeout, [&] {
        if (aufhoeren()) {
            antwort->abort();
        } else if (ohneKopf && kopfFrist > 0 && !status(*antwort) &&
                   uhr.elapsed() > qint64(kopfFrist * 1000)) {
            *ohneKopf = true;
            antwort->abort();
        }
    });
    wache.start(ABBRUCH_TAKT_MS);
    if (!antwort->isFinished()) schleife.exec();
}

} // namespace Netz
