#include "lyra/werksimage.h"
#include "download/download.h"
#include "platform/plattform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

#include <cerrno>
#include <cstdio>

namespace {

const QString ENTPACKT = QStringLiteral("Werks-Image wird entpackt");
const QString PRUEFEN = QStringLiteral("Werks-Image prüfen");

QString nichtGesichert(int fehlerNummer) {
    return QStringLiteral("Das Werks-Image ließ sich auf dem Mac nicht dauerhaft speichern (%1). "
                          "Bitte den Datenträger des Macs prüfen und noch einmal starten.")
        .arg(Plattform::fehlertext(fehlerNummer));
}

// Runs gunzip into `ziel` and shows how far it got; its exit status.
int gunzip(Stand& stand, const QString& gz, QFile& ziel, qint64 groesse, const Takt& takt) {
    Kindprozess::Optionen optionen;
    optionen.ausgabe = {Kindprozess::Anschluss::Fd, ziel.handle()};
    optionen.eigeneGruppe = true;
    Kindprozess kind(Plattform::gunzip(), {QStringLiteral("-c"), gz}, optionen);
    const QString gesamt = Kern::groesse(double(groesse));
    while (kind.laeuft()) {
        if (stand.abbruch()) return kind.stoppe(takt.nachfrist);
        const qint64 geschrieben = QFileInfo(ziel.fileName()).size();
        stand.schritt(ENTPACKT,
                      Kern::groesse(double(geschrieben)) + QStringLiteral(" von ") + gesamt,
                      double(geschrieben) * 100 / double(groesse));
        stand.ruhe(takt.lyraEntpackPause);
    }
    return kind.warte();
}

// Unpacks the compressed image to the raw path, proven by its hash.
void entpacke(Stand& stand, const QString& gz, const QString& roh, const Lyra::WerksImage& image,
              const Takt& takt) {
    stand.schritt(ENTPACKT);
    const QString teil = roh + QStringLiteral(".teil");
    QFile ziel(teil);
    if (!ziel.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw TFFehler(QStringLiteral("Zwischenspeicher nicht beschreibbar."));
    const int status = gunzip(stand, gz, ziel, image.groesse, takt);
    ziel.close();
    stand.pruefeAbbruch();
    if (status != 0 || Kern::sha256(teil, &stand, PRUEFEN) != image.sha) {
        QFile::remove(teil);
        throw TFFehler(
            QStringLiteral("Das Werks-Image ist beschädigt. Bitte noch einmal starten."));
    }
    // Only bytes on the disk may take the raw path's name; a file the disk
    // refused is not kept, since its bytes may differ from the checked ones.
    if (!Plattform::pfadFlush(teil)) {
        const int nummer = errno;
        QFile::remove(teil);
        throw TFFehler(nichtGesichert(nummer));
    }
    QFile::remove(roh);
    // rename(2) and not QFile's, which copies when it cannot rename.
    if (::rename(QFile::encodeName(teil).constData(), QFile::encodeName(roh).constData()) != 0)
        throw std::runtime_error(Plattform::fehlertext(errno).toStdString());
    if (!Plattform::ordnerFlush(QFileInfo(roh).absolutePath()))
        throw TFFehler(nichtGesichert(errno));
    stand.log(QStringLiteral("Werks-Image entpackt und geprüft"));
}

} // namespace

Lyra::WerksImage Lyra::werksImage(const QJsonObject& image) {
    WerksImage w;
    w.eintrag = image;
    w.sha = Kern::feld<QString>(image, QStringLiteral("sha256_roh")).value_or(QString()).toLower();
    const auto groesse = alsGanzzahl(Kern::zahl(image, QStringLiteral("groesse_roh"), 0));
    static const QRegularExpression shaMuster(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    if (!shaMuster.match(w.sha).hasMatch() || !groesse || *groesse < 1)
        throw TFFehler(
            QStringLiteral("Die Angaben zum Werks-Image in der Geräteliste sind unvollständig."));
    w.groesse = *groesse;
    w.titel =
        Kern::feld<QString>(image, QStringLiteral("titel")).value_or(QStringLiteral("Werks-Image"));
    return w;
}

QString Lyra::rohesWerksImage(Stand& stand, const WerksImage& image, const QString& basis,
                              const Takt& takt) {
    const QString roh =
        QDir(Kern::ordner(QStringLiteral("cache"))).filePath(image.sha + QStringLiteral(".img"));
    if (QFileInfo::exists(roh) && Kern::sha256(roh, &stand, PRUEFEN) == image.sha) return roh;
    const QString gz = Kern::datei(stand, image.eintrag, basis, QStringLiteral("Werks-Image"),
                                   QStringLiteral(".img.gz"), takt);
    entpacke(stand, gz, roh, image, takt);
    return roh;
}
