#include "download/download.h"
#include "download/netz.h"

#include <QEventLoop>
#include <QFile>
#include <stdexcept>

QByteArray Kern::bytes(const QString& adresse, double zeitgrenze) {
    if (!istNetz(adresse)) {
        QFile datei(adresse);
        if (!datei.open(QIODevice::ReadOnly))
            throw std::runtime_error(datei.errorString().toStdString());
        QByteArray inhalt = datei.readAll();
        if (datei.error() != QFileDevice::NoError)
            throw std::runtime_error(datei.errorString().toStdString());
        return inhalt;
    }
    const auto url = Netz::url(adresse);
    if (!url) throw TFFehler(Netz::ungueltig(adresse));

    const auto verwalter = Netz::verwalter();
    std::unique_ptr<QNetworkReply> antwort(verwalter->get(Netz::anfrage(*url, zeitgrenze)));
    QEventLoop schleife;
    QObject::connect(antwort.get(), &QNetworkReply::finished, &schleife, &QEventLoop::quit);
    if (!antwort->isFinished()) schleife.exec();

    const auto status = Netz::status(*antwort);
    if (status && *status != 200) throw TFFehler(QStringLiteral("HTTP %1").arg(*status));
    if (antwort->error() != QNetworkReply::NoError)
        throw Netz::transportFehler(*antwort, false, zeitgrenze);
    if (!status) throw TFFehler(QStringLiteral("HTTP 0"));
    return antwort->readAll();
}
