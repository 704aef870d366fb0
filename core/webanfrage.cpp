#include "core/core.h"

QNetworkRequest Kern::webAnfrage(const QUrl& url) {
    QNetworkRequest r(url);
    // Servers tell our requests apart by this text.
    r.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(TF_USER_AGENT));
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return r;
}
