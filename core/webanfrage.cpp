#include "core/core.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <mutex>

namespace {

// The system's proxy for each request, as the user set it (on Unix also the
// variables http_proxy and the like). Qt's own default is no proxy at all.
class Systemproxy : public QNetworkProxyFactory {
  public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& anfrage) override {
        return systemProxyForQuery(anfrage);
    }
};

// Qt reads trusted certificates only from fixed system folders. Programs built
// on OpenSSL also honour its standard variables SSL_CERT_FILE and SSL_CERT_DIR;
// so do we, on top of the system's certificates. Reading them costs a good
// part of a second, so the result is kept for as long as the variables stay.
void vertrauen(QNetworkRequest& anfrage) {
    const QString datei = Einstellungen::zertifikatDatei();
    const QString ordner = Einstellungen::zertifikatOrdner();
    if (datei.isEmpty() && ordner.isEmpty()) return;

    static std::mutex sperre;
    static QStringList gelesenFuer;
    static QSslConfiguration gelesen;
    std::lock_guard lock(sperre);
    if (gelesenFuer != QStringList{datei, ordner}) {
        QList<QSslCertificate> zertifikate = QSslConfiguration::systemCaCertificates();
        if (!datei.isEmpty()) zertifikate += QSslCertificate::fromPath(datei, QSsl::Pem);
        if (!ordner.isEmpty())
            zertifikate += QSslCertificate::fromPath(ordner + QStringLiteral("/*"), QSsl::Pem,
                                                     QSslCertificate::PatternSyntax::Wildcard);
        gelesen = QSslConfiguration::defaultConfiguration();
        gelesen.setCaCertificates(zertifikate);
        gelesenFuer = {datei, ordner};
    }
    anfrage.setSslConfiguration(gelesen);
}

} // namespace

QNetworkRequest Kern::webAnfrage(const QUrl& url) {
    QNetworkRequest r(url);
    // Servers tell our requests apart by this text.
    r.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(TF_USER_AGENT));
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (url.scheme() == QLatin1String("https")) vertrauen(r);
    return r;
}

std::unique_ptr<QNetworkAccessManager> Kern::webZugang() {
    auto zugang = std::make_unique<QNetworkAccessManager>();
    zugang->setProxyFactory(new Systemproxy);
    zugang->setAutoDeleteReplies(false);
    return zugang;
}
