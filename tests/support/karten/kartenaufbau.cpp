/*
 * Sets up what a card job needs: box image, device list and card images, and the environment
 * variables that point to them. aufbauen() has to succeed first, since karte(), abbilder(),
 * nutzen() and umgebung() draw on the cards it creates. nutzen() changes this process, whereas
 * umgebung() only returns values for a child.
 */
#include "tests/support/karten/kartenaufbau.h"

#include "tests/support/karten/kartenliste.h"

#include <QDebug>
#include <QDir>

Kartenaufbau::Kartenaufbau(const QString& muster, const QString& quelle_)
    : ordner(muster), quelle(quelle_) {}

bool Kartenaufbau::aufbauen(const Kartenplan& plan) {
    bild = baueBoximage(ordner.path(), plan.bild);
    if (!bild.fehler.isEmpty()) {
        qWarning() << bild.fehler;
        return false;
    }
    QJsonObject eintrag = sdEintrag(bild, plan.art);
    // insert() replaces an existing key, so the plan can override a field of the generated entry.
    for (auto it = plan.zusatz.begin(); it != plan.zusatz.end(); ++it)
        eintrag.insert(it.key(), it.value());
    QJsonArray geraete{eintrag};
    for (const QJsonValue& e : plan.daneben)
        geraete << e;
    if (!legeImageAb(quelle, bild) || !schreibeGeraeteliste(quelle, geraete)) return false;
    // Every card image in a folder of its own: they share their file name.
    for (int k = 0; k < plan.karten; ++k) {
        const QString platz = ordner.filePath(QStringLiteral("karte%1").arg(k));
        if (!QDir().mkpath(platz)) return false;
        // Shifting by 20 turns MiB into bytes: 64 becomes 67108864.
        karten.push_back(std::make_unique<Testkarte>(
            Kartenwunsch{.bytes = plan.karteMib << 20, .ordner = platz}));
        if (!karten.back()->bereit()) {
            qWarning() << karten.back()->fehler();
            return false;
        }
    }
    return true;
}

QString Kartenaufbau::abbilder() const {
    QStringList dateien;
    for (const auto& k : karten)
        dateien << k->datei();
    return dateien.join(QLatin1Char(':'));
}

void Kartenaufbau::nutzen() const {
    // TORVIFLASH_ORDNER is not set here, as the member `daten` did so on construction.
    qputenv("TORVIFLASH_QUELLE", quelle.toUtf8());
    qputenv("TORVIFLASH_ABBILD", abbilder().toUtf8());
}

Umgebung Kartenaufbau::umgebung(const QString& stoerung) const {
    // An empty `stoerung` is passed as a null string, the same as TORVIFLASH_SYSTEM.
    return {{"TORVIFLASH_QUELLE", quelle},
            {"TORVIFLASH_ORDNER", daten.pfad()},
            {"TORVIFLASH_ABBILD", abbilder()},
            {"TORVIFLASH_WLAN_PASSWORT", "geheim123"},
            {"TORVIFLASH_STOERUNG", stoerung.isEmpty() ? QString() : stoerung},
            {"TORVIFLASH_SYSTEM", QString()}};
}
