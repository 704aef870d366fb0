#include "download/dateicache.h"

#include "download/download.h"
#include "download/netz.h"
#include "download/speicherfehler.h"
#include "platform/plattform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int VERSUCHE = 5;

qint64 groesseAus(const QJsonValue& eintrag, const QString& name) {
    const auto groesse = alsGanzzahl(Kern::zahl(eintrag, QStringLiteral("groesse"), 0));
    if (!groesse)
        throw TFFehler(QStringLiteral("Die Größenangabe für „%1“ in der Geräteliste ist "
                                      "unbrauchbar. Bitte die Geräteliste berichtigen lassen.")
                           .arg(name));
    return *groesse;
}

QString pruefsummeVon(const QJsonValue& eintrag) {
    return Kern::feld<QString>(eintrag, QStringLiteral("sha256")).value_or(QString()).toLower();
}

} // namespace

namespace Dateicache {

QString endungAus(const QString& adresse) {
    const QString vorFrage = adresse.section(QLatin1Char('?'), 0, 0);
    QString pfad = vorFrage;
    if (Kern::istNetz(adresse)) {
        const QUrl url(vorFrage, QUrl::StrictMode);
        if (!url.isValid()) return QStringLiteral(".");
        pfad = url.path();
    }
    return QStringLiteral(".") + QFileInfo(pfad).suffix();
}

Dateisperre sperren(Stand& stand, const QString& schluessel, const QString& meldung) {
    const QString pfad = sperrDatei(schluessel);
    Dateisperre sperre = Dateisperre::versuche(pfad);
    if (sperre.gehalten()) return sperre;
    stand.log(meldung);
    for (;;) {
        stand.pruefeAbbruch();
        stand.ruhe(0.2);
        sperre = Dateisperre::versuche(pfad);
        if (sperre.gehalten()) return sperre;
    }
}

bool istPruefsumme(const QString& text) {
    if (text.size() != 64) return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

} // namespace Dateicache

QString Kern::cachePfad(const QJsonValue& eintrag, const QString& endung) {
    const QString pruefsumme = pruefsummeVon(eintrag);
    if (!Dateicache::istPruefsumme(pruefsumme)) return {};
    return QDir(ordner(QStringLiteral("cache"))).filePath(pruefsumme + endung);
}

QString Kern::datei(Stand& stand, const QJsonValue& eintrag, const QString& basis,
                    const QString& name, const QString& endung, const Takt& takt,
                    const Ladegrenzen& grenzen) {
    const QString pruefsumme = pruefsummeVon(eintrag);
    if (!Dateicache::istPruefsumme(pruefsumme))
        throw TFFehler(
            QStringLiteral("Für „%1“ fehlt die Prüfsumme in der Geräteliste.").arg(name));
    const qint64 groesse = groesseAus(eintrag, name);
    const QString quelle = adresse(eintrag, basis);
    const QString ende = endung.isEmpty() ? Dateicache::endungAus(quelle) : endung;
    const QString cacheDatei = cachePfad(eintrag, ende);
    const QString pruefen = name + QStringLiteral(" prüfen");
    const QString laden = name + QStringLiteral(" laden");

    // One job at a time fetches or checks an entry; another job of this or
    // another process waits for it and then finds the verified file.
    const Dateisperre sperre = Dateicache::sperren(
        stand, QStringLiteral("cache-") + pruefsumme,
        QStringLiteral("%1: Ein anderer Auftrag lädt oder prüft diese Datei gerade. Es geht "
                       "weiter, sobald er fertig ist.")
            .arg(name));
    if (QFileInfo::exists(cacheDatei)) {
        if (sha256(cacheDatei, &stand, pruefen) == pruefsumme) return cacheDatei;
        QFile::remove(cacheDatei);
    }

    const QString teil = cacheDatei + QStringLiteral(".teil");
    for (int versuch = 1;; ++versuch) {
        stand.schritt(laden, {}, 0);
        try {
            abrufen(stand, quelle, teil, groesse, laden, takt, grenzen);
            break;
        } catch (const Grenzfehler& e) {
            throw TFFehler(
                QStringLiteral("Laden fehlgeschlagen (%1): %2").arg(name, fehlerText(e)));
        } catch (const std::exception& e) {
            if (stand.abbruch()) throw;
            if (versuch == VERSUCHE)
                throw TFFehler(
                    QStringLiteral("Laden fehlgeschlagen (%1): %2").arg(name, fehlerText(e)));
            stand.log(QStringLiteral("Verbindung unterbrochen, neuer Versuch %1 von %2")
                          .arg(versuch + 1)
                          .arg(VERSUCHE));
        }
        if (!stand.ruhe(takt.versuchsPause)) stand.pruefeAbbruch();
    }

    if (sha256(teil, &stand, pruefen) != pruefsumme) {
        QFile::remove(teil);
        throw TFFehler(QStringLiteral("Die geladene Datei ist beschädigt (%1). Bitte noch einmal "
                                      "starten.")
                           .arg(name));
    }
    // Only bytes on the disk may take the entry's name, or a power cut could
    // leave a name that promises bytes the file no longer holds. A file the
    // disk refused is not kept: its bytes may differ from the checked ones.
    if (!Plattform::pfadFlush(teil)) {
        const int nummer = errno;
        QFile::remove(teil);
        throw TFFehler(QStringLiteral("Laden fehlgeschlagen (%1): %2")
                           .arg(name, nichtGesichert(nummer, groesse)));
    }
    QFile::remove(cacheDatei);
    // rename(2) and not QFile's, which copies when it cannot rename.
    if (::rename(QFile::encodeName(teil).constData(), QFile::encodeName(cacheDatei).constData()) !=
        0)
        throw TFFehler(QStringLiteral("Die geladene Datei (%1) lässt sich nicht im Datenordner "
                                      "ablegen. Bitte prüfen, ob dort Platz ist, und noch einmal "
                                      "starten.")
                           .arg(name));
    // The entry stays either way: its bytes are on the disk and checked.
    if (!Plattform::ordnerFlush(QFileInfo(cacheDatei).absolutePath()))
        throw TFFehler(QStringLiteral("Laden fehlgeschlagen (%1): %2")
                           .arg(name, nichtGesichert(errno, groesse)));
    stand.log(name + QStringLiteral(": geladen und geprüft"));
    return cacheDatei;
}
