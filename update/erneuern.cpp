#include "download/download.h"
#include "platform/plattform.h"
#include "update/einhaengung.h"
#include "update/update.h"
#include "update/werkzeuglauf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

using Erneuerung::werkzeug;

namespace {

QString appName() {
    return QStringLiteral("Torvi Flash.app");
}

std::optional<QVariantMap> infoPlist(const QString& app) {
    QFile datei(app + QStringLiteral("/Contents/Info.plist"));
    if (!datei.open(QIODevice::ReadOnly)) return std::nullopt;
    return Kern::plistLesen(datei.readAll());
}

std::optional<QString> kennung(const std::optional<QVariantMap>& info) {
    if (!info) return std::nullopt;
    return Kern::feld<QString>(QVariant(*info), QStringLiteral("CFBundleIdentifier"));
}

// The tools' last line break is no part of their sentence.
QString satz(const QString& fehler) {
    QString s = fehler;
    while (s.endsWith(QLatin1Char('\n')))
        s.chop(1);
    return s;
}

// The staging name is emptied on every way out: after a failure or a cancel
// it holds the partial copy, after the swap the old bundle, which stays only
// when the swap may not have reached the disk.
struct Zwischenkopie {
    QString pfad;
    bool behalten = false;
    ~Zwischenkopie() {
        if (!behalten) Erneuerung::entferne(pfad);
    }
};

// The tools' paths are fixed before anything changes: after the swap the
// running program's own files lie under the staging name until they go.
struct Werkzeuge {
    QString hdiutil = Plattform::systemwerkzeug(QStringLiteral("hdiutil"));
    QString ditto = Plattform::systemwerkzeug(QStringLiteral("ditto"));
    QString codesign = Plattform::systemwerkzeug(QStringLiteral("codesign"));
};

void haengeAn(const Stand& stand, const QString& hdiutil, const QString& ort, const QString& dmg) {
    const auto anhang = werkzeug(stand, hdiutil,
                                 {QStringLiteral("attach"), QStringLiteral("-nobrowse"),
                                  QStringLiteral("-readonly"), QStringLiteral("-noautoopen"),
                                  QStringLiteral("-mountpoint"), ort, dmg},
                                 120);
    if (anhang.code != 0)
        throw TFFehler(QStringLiteral("Die neue Fassung lässt sich nicht öffnen. ") +
                       satz(anhang.fehler));
}

void pruefeKennung(const QString& neu, const QString& app, const QString& v) {
    const auto info = infoPlist(neu);
    const bool passt =
        info && kennung(info) == kennung(infoPlist(app)) &&
        Kern::feld<QString>(QVariant(*info), QStringLiteral("CFBundleShortVersionString")) == v;
    if (!passt)
        throw TFFehler(
            QStringLiteral("Die geladene Fassung passt nicht zur Geräteliste. Nichts geändert."));
}

void kopiereUndPruefe(const Stand& stand, const Werkzeuge& w, const QString& neu,
                      const QString& ziel) {
    Erneuerung::entferne(ziel);
    const auto kopie = werkzeug(stand, w.ditto, {neu, ziel}, 120);
    if (kopie.code != 0)
        throw TFFehler(QStringLiteral("Die neue Fassung lässt sich nicht kopieren. ") +
                       satz(kopie.fehler));
    const auto pruefung = werkzeug(
        stand, w.codesign, {QStringLiteral("--verify"), QStringLiteral("--strict"), ziel}, 60);
    if (pruefung.code != 0)
        throw TFFehler(
            QStringLiteral("Die neue Fassung ist nicht unversehrt (Signatur). Nichts geändert."));
}

// One update at a time: two would copy to the same staging name, and only the
// one that holds this may take an unattended mount folder for a leftover.
Dateisperre nurEine() {
    Dateisperre sperre = Dateisperre::versuche(sperrDatei(QStringLiteral("erneuern")));
    if (!sperre.gehalten())
        throw TFFehler(QStringLiteral("Eine andere Aktualisierung läuft gerade. Bitte warten, bis "
                                      "sie fertig ist."));
    return sperre;
}

} // namespace

QString Kern::selbstErneuern(Stand& stand, const QJsonObject& manifest, const QString& basis) {
    const EigeneApp eigen = eigeneApp();
    if (!eigen.app)
        throw TFFehler(
            eigen.grund.value_or(QStringLiteral("Die App lässt sich nicht selbst erneuern.")));
    const QString app = *eigen.app;

    // neuer() takes only digits and dots, so the version is safe in a file name.
    const auto eintrag = feld<QJsonObject>(manifest, QStringLiteral("werkzeug_mac"));
    const auto v = eintrag ? feld<QString>(*eintrag, QStringLiteral("version")) : std::nullopt;
    if (!eintrag || !v || !neuer(v))
        throw TFFehler(QStringLiteral("Es gibt keine neuere Fassung."));

    const Werkzeuge w;
    const Dateisperre sperre = nurEine();
    Erneuerung::raeumeReste(stand, w.hdiutil, app);
    stand.pruefeAbbruch();

    stand.log(QStringLiteral("Neue Fassung %1 wird geladen (laufend: %2, %3)")
                  .arg(*v, laufendeFassung(), app));
    const QString dmg =
        datei(stand, *eintrag, basis, QStringLiteral("Neue Fassung ") + *v, QStringLiteral(".dmg"));
    stand.schritt(QStringLiteral("Neue Fassung wird eingesetzt"), QString(), -1);

    // Declared before the mount, so that the old bundle goes only after the
    // image is detached.
    Zwischenkopie ziel{QFileInfo(app).absolutePath() + QStringLiteral("/.Torvi Flash ") + *v +
                       QStringLiteral(".neu.app")};
    const QString ort = Erneuerung::neuerEinhaengeort();
    // Also a cancelled or failed attach may have mounted the image already.
    const Erneuerung::Einhaengung einhaengung(w.hdiutil, ort);
    haengeAn(stand, w.hdiutil, ort, dmg);

    const QString neu = QDir(ort).filePath(appName());
    pruefeKennung(neu, app, *v);
    kopiereUndPruefe(stand, w, neu, ziel.pfad);
    // Every file and folder of the copy is on the disk before it takes the
    // app's name: after a power cut the app is the old or the whole new one.
    if (!Plattform::baumFlush(ziel.pfad))
        throw TFFehler(QStringLiteral("Die neue Fassung lässt sich auf dem Mac nicht dauerhaft "
                                      "speichern (%1). Nichts geändert. Bitte den Datenträger "
                                      "des Macs prüfen und noch einmal aktualisieren.")
                           .arg(Plattform::fehlertext(errno)));
    stand.pruefeAbbruch();

    // One step: the new bundle takes the old one's name, the old one the
    // staging name, from where it goes.
    if (!Plattform::tausche(ziel.pfad, app))
        throw TFFehler(QStringLiteral("Die neue Fassung lässt sich nicht einsetzen (%1). Nichts "
                                      "geändert.")
                           .arg(Plattform::fehlertext(errno)));
    // Until the folder holds the swap on the disk, a power cut may undo it:
    // the old bundle must not go before. The next update removes it.
    if (!Plattform::ordnerFlush(QFileInfo(app).absolutePath())) {
        ziel.behalten = true;
        throw TFFehler(QStringLiteral("Die neue Fassung ist eingesetzt, aber der Datenträger des "
                                      "Macs meldet beim Sichern einen Fehler (%1). Bitte den "
                                      "Datenträger prüfen und die App danach neu starten.")
                           .arg(Plattform::fehlertext(errno)));
    }

    stand.log(QStringLiteral("Neue Fassung %1 eingesetzt: %2").arg(*v, app));
    stand.setzeErgebnis(Ergebnis{QStringLiteral("Fassung %1 eingesetzt").arg(*v),
                                 QStringLiteral("Das Werkzeug startet neu.")});
    return app;
}
