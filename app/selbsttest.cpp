#include "app/ansicht.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QStyleFactory>
#include <QTimer>
#include <algorithm>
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

// Loads the list on a thread of its own. It may hang on a silent server; the
// process does not wait for it (the caller ends the process without running
// down its threads).
std::shared_ptr<Ladung> ladenLassen() {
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
    return ladung;
}

// The end of a job with these cards, in the words such a job ends with.
StandBild ausgang(const QList<Kartenausgang>& ausgaenge) {
    StandBild bild;
    bild.fertig = true;
    bild.karten = ausgaenge;
    const qsizetype nicht = std::count_if(ausgaenge.begin(), ausgaenge.end(),
                                          [](const Kartenausgang& k) { return !k.fertig; });
    if (nicht == 0)
        bild.ergebnis = Ergebnis{QStringLiteral("SD-Karten fertig"),
                                 QStringLiteral("Alle %1 SD-Karten sind geschrieben und geprüft.")
                                     .arg(ausgaenge.size())};
    else
        bild.fehler =
            (nicht == 1
                 ? QStringLiteral("Eine von %1 Karten ist").arg(ausgaenge.size())
                 : QStringLiteral("%1 von %2 Karten sind").arg(nicht).arg(ausgaenge.size())) +
            QStringLiteral(" nicht fertig. Der Grund steht bei jeder Karte; diese "
                           "Karten bitte noch einmal beschreiben oder durch andere "
                           "ersetzen.");
    return bild;
}

// The cards TORVIFLASH_TESTKARTEN names by their disk, chosen in place of
// the first card. A disk followed by "+" or "-" shows the end of a job on
// the named cards, that card proven or not.
void kartenEinstellen(Modell& m, const QStringList& eintraege) {
    QStringList ids;
    QList<Kartenausgang> ausgaenge;
    bool mitAusgang = false;
    for (QString disk : eintraege) {
        const QChar urteil = disk.back();
        const bool hatUrteil = urteil == QLatin1Char('+') || urteil == QLatin1Char('-');
        if (hatUrteil) disk.chop(1);
        mitAusgang = mitAusgang || hatUrteil;
        for (const Medium& md : m.medien())
            if (md.disk == disk) ids << md.kennung;
        Kartenausgang k;
        k.disk = disk;
        if (urteil == QLatin1Char('-'))
            k.fehler = QStringLiteral("Die Karte hat ab 7,5 GB nichts mehr richtig gespeichert. So "
                                      "verhalten sich gefälschte Karten, die mehr Speicher "
                                      "angeben, als sie haben. Bitte eine andere SD-Karte "
                                      "verwenden.");
        else
            k.fertig = Ergebnis{QStringLiteral("SD-Karte fertig"),
                                QStringLiteral("Die SD-Karte ist fertig.")};
        ausgaenge << k;
    }
    m.setzeMedienIDs(ids);
    if (mitAusgang) m.ausgangUebernehmen(ausgang(ausgaenge));
}

// Puts the state the environment asks for into the model, in the order a
// technician would reach it: list, device, card, inputs, log.
void einstellen(Modell& m, const Ladung& l, const QList<Medium>& medien) {
    if (l.fehler) m.ladeFehlerUebernehmen(*l.fehler);
    if (l.liste) {
        m.listeUebernehmen(*l.liste);
        const QString geraet = Einstellungen::testGeraet();
        const QList<QJsonObject> geraete = m.geraete();
        for (int i = 0; i < geraete.size() && !geraet.isEmpty(); ++i) {
            if (geraete[i].value(QStringLiteral("id")).toString() == geraet) {
                m.waehlen(i);
                break;
            }
        }
    }
    m.medienUebernehmen(medien);
    m.setzeMediumID(medien.isEmpty() ? std::nullopt : std::optional(medien.first().kennung));
    m.setzeCode(Einstellungen::testCode());
    m.setzeProtokoll({QStringLiteral("12:00:00  Selbsttest")});
    m.setzeWerkszustand(Einstellungen::testWerks());
    // Shown, never stored: the technician's own WLAN name stays as it was.
    if (const auto wlan = Einstellungen::testWlan()) m.setzeWlanName(*wlan);
    if (const QStringList karten = Einstellungen::testKarten(); !karten.isEmpty())
        kartenEinstellen(m, karten);
}

// Draws the window into PNG bytes; nothing when there is no picture.
std::optional<QByteArray> bild(QWidget& ansicht) {
    const QPixmap pixel = ansicht.grab();
    QByteArray png;
    QBuffer puffer(&png);
    if (pixel.isNull() || !puffer.open(QIODevice::WriteOnly) || !pixel.save(&puffer, "PNG"))
        return std::nullopt;
    return png;
}

App::Selbsttest schreiben(const QByteArray& png, const QString& ziel) {
    QFile datei(ziel);
    if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate) || datei.write(png) != png.size() ||
        !datei.flush())
        return {QStringLiteral("Selbsttest: ") + datei.errorString(), 1};
    return {QStringLiteral("Selbsttest: ") + ziel, 0};
}

} // namespace

App::Selbsttest App::selbsttest(int argc, char** argv, const QString& ziel) {
    // Off screen, so that no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const std::shared_ptr<Ladung> ladung = ladenLassen();
    Modell m;
    m.merktWlanName = false;
    const QList<Medium> medien = Kern::medien(4, 128, m.auchVirtuell());

    Hauptansicht ansicht(m);
    // No timer, no load of its own: the picture shows the state set here.
    ansicht.ohneStart();
    Selbsttest aus{QStringLiteral("Selbsttest: kein Bild"), 1};
    auto abbilden = [&] {
        ansicht.setWindowFlag(Qt::FramelessWindowHint);
        ansicht.show();
        QTimer::singleShot(500, &ansicht, [&] {
            const auto png = bild(ansicht);
            if (png) aus = schreiben(*png, ziel);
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
            einstellen(m, *ladung, medien);
        }
        warten.stop();
        abbilden();
    });
    warten.start();
    app.exec();
    return aus;
}
