#include "download/download.h"
#include "download/netz.h"

#include <QElapsedTimer>
#include <QFile>
#include <stdexcept>

namespace {

[[noreturn]] void zuGross() {
    throw TFFehler(QStringLiteral("Die Geräteliste ist größer als %1 und wird nicht gelesen. "
                                  "Bitte die Geräteliste berichtigen lassen.")
                       .arg(Kern::groesse(double(Geraete::HOECHSTENS))));
}

QByteArray lokal(const QString& pfad) {
    QFile datei(pfad);
    if (!datei.open(QIODevice::ReadOnly))
        throw std::runtime_error(datei.errorString().toStdString());
    QByteArray inhalt = datei.read(Geraete::HOECHSTENS + 1);
    if (datei.error() != QFileDevice::NoError)
        throw std::runtime_error(datei.errorString().toStdString());
    if (inhalt.size() > Geraete::HOECHSTENS) zuGross();
    return inhalt;
}

} // namespace

namespace Geraete {

QByteArray holen(const QString& adresse, double datenFrist, double gesamtFrist) {
    if (!Kern::istNetz(adresse)) return lokal(adresse);
    const auto url = Netz::url(adresse);
    if (!url) throw TFFehler(Netz::ungueltig(adresse));

    QByteArray inhalt;
    bool zuViel = false;
    bool zuLange = false;
    bool selbstBeendet = false;
    std::optional<int> status;
    std::optional<std::runtime_error> transport;
    QElapsedTimer uhr;
    uhr.start();
    Netz::hole(
        Netz::anfrage(*url, datenFrist), 1 << 16,
        [&](QNetworkReply& antwort) {
            if (zuViel) return;
            status = Netz::status(antwort);
            // The body of a refusal is not wanted.
            if (status && *status != 200) {
                antwort.readAll();
                return;
            }
            const QVariant laenge = antwort.header(QNetworkRequest::ContentLengthHeader);
            if ((laenge.isValid() && laenge.toLongLong() > HOECHSTENS) ||
                inhalt.size() + antwort.bytesAvailable() > HOECHSTENS) {
                zuViel = true;
                selbstBeendet = Netz::beenden(antwort);
                return;
            }
            inhalt += antwort.readAll();
        },
        [&](QNetworkReply& antwort) {
            status = Netz::status(antwort);
            if (!zuViel && antwort.isOpen() && status == 200) {
                if (inhalt.size() + antwort.bytesAvailable() > HOECHSTENS)
                    zuViel = true;
                else
                    inhalt += antwort.readAll();
            }
            if (!zuViel && !zuLange && antwort.error() != QNetworkReply::NoError)
                transport = Netz::transportFehler(antwort, selbstBeendet, datenFrist);
        },
        [&] {
            if (uhr.elapsed() < qint64(gesamtFrist * 1000)) return false;
            zuLange = selbstBeendet = true;
            return true;
        });
    if (zuViel) zuGross();
    if (status && *status != 200) throw TFFehler(QStringLiteral("HTTP %1").arg(*status));
    if (zuLange)
        throw TFFehler(QStringLiteral("Die Geräteliste kam nicht innerhalb von %1 Sekunden an. "
                                      "Bitte die Internetverbindung prüfen.")
                           .arg(qint64(gesamtFrist)));
    if (transport) throw *transport;
    if (!status) throw TFFehler(QStringLiteral("HTTP 0"));
    return inhalt;
}

} // namespace Geraete

QByteArray Kern::bytes(const QString& adresse, double zeitgrenze) {
    return Geraete::holen(adresse, zeitgrenze, Takt{}.listenFrist);
}
