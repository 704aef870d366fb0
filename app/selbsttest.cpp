#include "app/app.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QStyleFactory>
#include <QTimer>
#include <mutex>
#include <thread>

namespace {

// How long the picture waits for the device list. A list still on its way
// then is drawn as the app draws it before the list arrives.
constexpr int LADEFRIST_MS = 10000;

// The outcome of the load, shared with the thread that loads.
struct Ladung {
    std::mutex sperre;
    bool fertig = false;
    std::optional<Kern::Geraeteliste> liste;
    std::optional<QString> fehler;
};

} // namespace

App::Selbsttest App::selbsttest(int argc, char** argv, const QString& ziel) {
    // Off screen, so that no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // The load may hang on a silent server; the process does not wait for it
    // (the caller ends the process without running down its threads).
    auto ladung = std::make_shared<Ladung>();
    std::thread([ladung] {
        std::optional<Kern::Geraeteliste> liste;
        std::optional<QString> fehler;
        try {
            liste = Kern::manifest();
        } catch (const std::exception& e) {
            fehler = fehlerText(e);
        }
        const std::lock_guard lock(ladung->sperre);
        ladung->liste = std::move(liste);
        ladung->fehler = std::move(fehler);
        ladung->fertig = true;
    }).detach();

    Modell m;
    const QList<Medium> medien = Kern::medien(4, 128, m.auchVirtuell());
    m.setzeMedien(medien);
    m.setzeMediumID(medien.isEmpty() ? std::nullopt : std::optional(medien.first().kennung));
    m.setzeCode(Einstellungen::testCode());
    m.setzeProtokoll({QStringLiteral("12:00:00  Selbsttest")});
    m.setzeWerkszustand(Einstellungen::testWerks());
    m.setzeWlanName(Einstellungen::testWlan().value_or(m.wlanName()));

    // The list, or the sentence and the button that loads again, as the app
    // shows them; the chosen device needs the list.
    auto anwenden = [&m](const Ladung& l) {
        if (l.fehler) m.setzeLadeFehler(l.fehler);
        if (!l.liste) return;
        m.setzeManifest(l.liste->liste);
        m.setzeBasis(l.liste->basis);
        const QString geraet = Einstellungen::testGeraet();
        const QList<QJsonObject> geraete = m.geraete();
        for (int i = 0; i < geraete.size() && !geraet.isEmpty(); ++i) {
            if (geraete[i].value(QStringLiteral("id")).toString() == geraet) {
                m.setzeGeraetIndex(i);
                break;
            }
        }
    };

    Hauptansicht ansicht(m);
    // No timer, no load of its own: the picture shows the state set here.
    ansicht.ohneStart();
    Selbsttest aus{QStringLiteral("Selbsttest: kein Bild"), 1};
    auto abbilden = [&] {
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
    };

    QTimer warten;
    warten.setInterval(20);
    QElapsedTimer uhr;
    uhr.start();
    QObject::connect(&warten, &QTimer::timeout, &ansicht, [&] {
        {
            const std::lock_guard lock(ladung->sperre);
            if (!ladung->fertig && uhr.elapsed() < LADEFRIST_MS) return;
            if (ladung->fertig) anwenden(*ladung);
        }
        warten.stop();
        abbilden();
    });
    warten.start();
    app.exec();
    return aus;
}
