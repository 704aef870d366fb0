#include "dashboard/anfrage.h"

#include "dashboard/dashboard.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>

namespace {

// Qt holds at most this much of an answer before we have taken it.
constexpr qint64 LESEPUFFER = 64 * 1024;
// Redirects followed in one exchange at most.
constexpr int UMLEITUNGEN = 10;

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

int standardPort(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// Scheme, host and port: where a request, token and all, may go.
bool gleicheHerkunft(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && standardPort(a) == standardPort(b);
}

QString herkunft(const QUrl& url) {
    return url
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                  QUrl::RemoveFragment)
        .toString();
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

// What one exchange brought, and why it was ended early if it was.
struct Austausch {
    QByteArray koerper;
    bool zuGross = false;
    bool abgelaufen = false;
};

// Takes what arrived, as long as the whole answer stays within the cap.
void lesen(QNetworkReply& antwort, Austausch& a) {
    if (a.zuGross || !antwort.isOpen()) return;
    const QVariant laenge = antwort.header(QNetworkRequest::ContentLengthHeader);
    if ((laenge.isValid() && laenge.toLongLong() > Dashboard::HOECHSTENS) ||
        a.koerper.size() + antwort.bytesAvailable() > Dashboard::HOECHSTENS) {
        a.zuGross = true;
        antwort.abort();
        return;
    }
    a.koerper += antwort.readAll();
}

void warten(QNetworkReply& antwort, const QDeadlineTimer& ende, Austausch& a) {
    QEventLoop schleife;
    QTimer uhr;
    uhr.setSingleShot(true);
    QObject::connect(&antwort, &QNetworkReply::readyRead, &schleife, [&] { lesen(antwort, a); });
    QObject::connect(&antwort, &QNetworkReply::finished, &schleife, &QEventLoop::quit);
    QObject::connect(&uhr, &QTimer::timeout, &schleife, [&] {
        a.abgelaufen = true;
        antwort.abort();
    });
    uhr.start(std::chrono::milliseconds(std::max<qint64>(ende.remainingTime(), 0)));
    if (!antwort.isFinished()) schleife.exec();
    uhr.stop();
    if (!a.abgelaufen) lesen(antwort, a);
}

// The request of one hop. A fresh manager has neither cache nor cookies;
// these keep it that way without the cache headers Qt would add for a forced
// network load. A redirect comes back to the caller, who checks it.
QNetworkRequest anfrageAn(const QUrl& ziel) {
    QNetworkRequest anfrage = Kern::webAnfrage(ziel);
    anfrage.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    anfrage.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    anfrage.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    anfrage.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return anfrage;
}

bool istUmleitung(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

QJsonObject Dashboard::anfragen(const QString& basis, const QString& endpunkt,
                                const QJsonObject& inhalt, double frist) {
    QUrl ziel = zielAdresse(basis, endpunkt);
    const QByteArray koerper = QJsonDocument(inhalt).toJson(QJsonDocument::Compact);
    const QDeadlineTimer ende(qint64(frist * 1000));
    const auto zugang = Kern::webZugang();
    bool mitKoerper = true;
    // Redirects are followed here, not by Qt: each one is checked before the
    // body, token and all, goes out again, and the body goes out as a request
    // of its own (Qt's re-sending of it failed now and then).
    for (int umleitungen = 0;; ++umleitungen) {
        const QNetworkRequest anfrage = anfrageAn(ziel);
        const std::unique_ptr<QNetworkReply> antwort(mitKoerper ? zugang->post(anfrage, koerper)
                                                                : zugang->get(anfrage));
        antwort->setReadBufferSize(LESEPUFFER);
        Austausch a;
        warten(*antwort, ende, a);

        if (a.zuGross)
            throw TFFehler(QStringLiteral("Die Antwort des Servers ist größer als %1 und wird "
                                          "nicht gelesen. Bitte später noch einmal versuchen.")
                               .arg(Kern::groesse(double(HOECHSTENS))));
        if (a.abgelaufen)
            throw TFFehler(
                unerreichbar(QStringLiteral("Zeitüberschreitung nach %1 Sekunden")
                                 .arg(QLocale(QStringLiteral("de_AT")).toString(frist))));
        const QVariant status = antwort->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QUrl wohin = antwort->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (status.isValid() && istUmleitung(status.toInt()) && !wohin.isEmpty()) {
            const QUrl neu = ziel.resolved(wohin);
            if (!gleicheHerkunft(ziel, neu))
                throw TFFehler(QStringLiteral("Der Server hat die Anfrage an eine andere Adresse "
                                              "umgeleitet (%1). Dorthin schickt Torvi Flash keine "
                                              "Zugangsdaten. Bitte später noch einmal versuchen.")
                                   .arg(herkunft(neu)));
            if (umleitungen == UMLEITUNGEN)
                throw TFFehler(unerreichbar(QStringLiteral("zu viele Umleitungen")));
            // Only 307 and 308 keep the method and the body; the others ask
            // for the new address with GET, as browsers do.
            mitKoerper = mitKoerper && (status.toInt() == 307 || status.toInt() == 308);
            ziel = neu;
            continue;
        }
        if (transportFehler(antwort->error(), status.isValid()))
            throw TFFehler(unerreichbar(antwort->errorString()));
        return umschlag(status.isValid() ? status.toInt() : 0, a.koerper);
    }
}
