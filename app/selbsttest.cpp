#include "app/app.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPixmap>
#include <QStyleFactory>
#include <QTimer>

App::Selbsttest App::selbsttest(int argc, char** argv, const QString& ziel) {
    // Off screen, so that no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    Modell m;
    try {
        const Kern::Geraeteliste geladen = Kern::manifest();
        m.setzeManifest(geladen.liste);
        m.setzeBasis(geladen.basis);
    } catch (const std::exception& e) {
        // The picture shows what the app shows then: the sentence and the
        // button that loads again.
        m.setzeLadeFehler(fehlerText(e));
    }
    const QList<Medium> medien = Kern::medien(4, 128, m.auchVirtuell());
    m.setzeMedien(medien);
    m.setzeMediumID(medien.isEmpty() ? std::nullopt : std::optional(medien.first().kennung));
    m.setzeCode(Einstellungen::testCode());
    m.setzeProtokoll({QStringLiteral("12:00:00  Selbsttest")});
    const QString geraet = Einstellungen::testGeraet();
    const QList<QJsonObject> geraete = m.geraete();
    for (int i = 0; i < geraete.size(); ++i) {
        if (geraete[i].value(QStringLiteral("id")).toString() == geraet && !geraet.isEmpty()) {
            m.setzeGeraetIndex(i);
            break;
        }
    }
    m.setzeWerkszustand(Einstellungen::testWerks());
    m.setzeWlanName(Einstellungen::testWlan().value_or(m.wlanName()));

    Hauptansicht ansicht(m);
    Selbsttest aus{QStringLiteral("Selbsttest: kein Bild"), 1};
    QTimer::singleShot(0, &ansicht, [&] {
        ansicht.setWindowFlag(Qt::FramelessWindowHint);
        ansicht.show();
        QTimer::singleShot(500, &ansicht, [&] {
            const QPixmap bild = ansicht.grab();
            QByteArray png;
            QBuffer puffer(&png);
            if (bild.isNull() || !puffer.open(QIODevice::WriteOnly) || !bild.save(&puffer, "PNG")) {
                app.exit(1);
                return;
            }
            QFile datei(ziel);
            if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                datei.write(png) != png.size() || !datei.flush()) {
                aus = {QStringLiteral("Selbsttest: ") + datei.errorString(), 1};
            } else {
                aus = {QStringLiteral("Selbsttest: ") + ziel, 0};
            }
            app.exit(aus.code);
        });
    });
    app.exec();
    return aus;
}
