#include "tests/support/karten/kartenaufbau.h"

#include "tests/support/karten/kartenliste.h"

#include <QDebug>

Kartenaufbau::Kartenaufbau(const QString& muster, const QString& quelle_)
    : ordner(muster), quelle(quelle_) {}

bool Kartenaufbau::aufbauen(const Kartenplan& plan) {
    bild = baueBoximage(ordner.path(), plan.bild);
    if (!bild.fehler.isEmpty()) {
        qWarning() << bild.fehler;
        return false;
    }
    QJsonObject eintrag = sdEintrag(bild, plan.art);
    for (auto it = plan.zusatz.begin(); it != plan.zusatz.end(); ++it)
        eintrag.insert(it.key(), it.value());
    QJsonArray geraete{eintrag};
    for (const QJsonValue& e : plan.daneben)
        geraete << e;
    if (!legeImageAb(quelle, bild) || !schreibeGeraeteliste(quelle, geraete)) return false;
    karte = std::make_unique<Testkarte>(
        Kartenwunsch{.bytes = plan.karteMib << 20, .ordner = ordner.path()});
    if (!karte->bereit()) qWarning() << karte->fehler();
    return karte->bereit();
}

Umgebung Kartenaufbau::umgebung(const QString& stoerung) const {
    return {{"TORVIFLASH_QUELLE", quelle},
            {"TORVIFLASH_ORDNER", daten.pfad()},
            {"TORVIFLASH_ABBILD", karte->datei()},
            {"TORVIFLASH_WLAN_PASSWORT", "geheim123"},
            {"TORVIFLASH_STOERUNG", stoerung.isEmpty() ? QString() : stoerung},
            {"TORVIFLASH_SYSTEM", QString()}};
}
