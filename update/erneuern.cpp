#include "download/download.h"
#include "platform/plattform.h"
#include "update/update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstring>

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

void entferne(const QString& pfad) {
    QFileInfo info(pfad);
    if (info.isDir() && !info.isSymLink())
        QDir(pfad).removeRecursively();
    else
        QFile::remove(pfad);
}

// Detaches the image and removes its mount folder on every way out.
struct Einhaengung {
    QString hdiutil;
    QString ordner;
    ~Einhaengung() {
        try {
            Kern::prozess(hdiutil, {QStringLiteral("detach"), QStringLiteral("-force"), ordner},
                          60);
        } catch (...) {
        }
        QDir().rmdir(ordner);
    }
};

// The staging name is emptied on every way out: after a failure it holds the
// partial copy, after the swap the old bundle.
struct Zwischenkopie {
    QString pfad;
    ~Zwischenkopie() { entferne(pfad); }
};

} // namespace

QString Kern::selbstErneuern(Stand& stand, const QJsonObject& manifest, const QString& basis) {
    const EigeneApp eigen = eigeneApp();
    if (!eigen.app)
        throw TFFehler(
            eigen.grund.value_or(QStringLiteral("Die App lässt sich nicht selbst erneuern.")));
    const QString app = *eigen.app;

    const auto eintrag = feld<QJsonObject>(manifest, QStringLiteral("werkzeug_mac"));
    const auto v = eintrag ? feld<QString>(*eintrag, QStringLiteral("version")) : std::nullopt;
    if (!eintrag || !v || !neuer(v))
        throw TFFehler(QStringLiteral("Es gibt keine neuere Fassung."));

    stand.log(QStringLiteral("Neue Fassung %1 wird geladen (laufend: %2, %3)")
                  .arg(*v, QString::fromLatin1(TF_VERSION), app));
    const QString dmg =
        datei(stand, *eintrag, basis, QStringLiteral("Neue Fassung ") + *v, QStringLiteral(".dmg"));
    stand.schritt(QStringLiteral("Neue Fassung wird eingesetzt"), QString(), -1);

    // The tools' paths are fixed now: after the swap the running program's
    // own files lie under the staging name until they are removed.
    const QString hdiutil = Plattform::systemwerkzeug(QStringLiteral("hdiutil"));
    const QString ditto = Plattform::systemwerkzeug(QStringLiteral("ditto"));
    const QString codesign = Plattform::systemwerkzeug(QStringLiteral("codesign"));

    // Declared before the mount, so that the old bundle goes only after the
    // image is detached.
    const Zwischenkopie ziel{QFileInfo(app).absolutePath() + QStringLiteral("/.Torvi Flash ") + *v +
                             QStringLiteral(".neu.app")};

    const QString ort = QDir::tempPath() + QStringLiteral("/torviflash-") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(ort))
        throw TFFehler(QStringLiteral("Der Ordner „%1“ lässt sich nicht anlegen. Bitte den "
                                      "temporären Ordner prüfen.")
                           .arg(ort));
    ProzessErgebnis anhang;
    try {
        anhang = prozess(hdiutil,
                         {QStringLiteral("attach"), QStringLiteral("-nobrowse"),
                          QStringLiteral("-readonly"), QStringLiteral("-noautoopen"),
                          QStringLiteral("-mountpoint"), ort, dmg},
                         120);
    } catch (...) {
        QDir().rmdir(ort);
        throw;
    }
    if (anhang.code != 0) {
        QDir().rmdir(ort);
        throw TFFehler(QStringLiteral("Die neue Fassung lässt sich nicht öffnen. ") +
                       satz(anhang.fehler));
    }
    const Einhaengung einhaengung{hdiutil, ort};

    const QString neu = QDir(ort).filePath(appName());
    const auto info = infoPlist(neu);
    const bool passt =
        info && kennung(info) == kennung(infoPlist(app)) &&
        feld<QString>(QVariant(*info), QStringLiteral("CFBundleShortVersionString")) == v;
    if (!passt)
        throw TFFehler(
            QStringLiteral("Die geladene Fassung passt nicht zur Geräteliste. Nichts geändert."));

    entferne(ziel.pfad);
    const auto kopie = prozess(ditto, {neu, ziel.pfad}, 120);
    if (kopie.code != 0)
        throw TFFehler(QStringLiteral("Die neue Fassung lässt sich nicht kopieren. ") +
                       satz(kopie.fehler));

    const auto pruefung =
        prozess(codesign, {QStringLiteral("--verify"), QStringLiteral("--strict"), ziel.pfad}, 60);
    if (pruefung.code != 0)
        throw TFFehler(
            QStringLiteral("Die neue Fassung ist nicht unversehrt (Signatur). Nichts geändert."));

    // One step: the new bundle takes the old one's name, the old one the
    // staging name, from where it goes.
    if (!Plattform::tausche(ziel.pfad, app))
        throw TFFehler(QStringLiteral("Die neue Fassung lässt sich nicht einsetzen (%1). Nichts "
                                      "geändert.")
                           .arg(Plattform::fehlertext(errno)));

    stand.log(QStringLiteral("Neue Fassung %1 eingesetzt: %2").arg(*v, app));
    stand.setzeErgebnis(Ergebnis{QStringLiteral("Fassung %1 eingesetzt").arg(*v),
                                 QStringLiteral("Das Werkzeug startet neu.")});
    return app;
}
