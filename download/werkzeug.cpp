#include "download/download.h"
#include "platform/plattform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool ausfuehrbar(const QString& pfad) {
    const QFileInfo info(pfad);
    return info.isFile() && info.isExecutable();
}

// True when the file, with every link on the way followed, lies in `ordner`.
bool drinnen(const QString& pfad, const QString& ordner) {
    const QString echt = QFileInfo(pfad).canonicalFilePath();
    const QString wurzel = QFileInfo(ordner).canonicalFilePath();
    return !echt.isEmpty() && !wurzel.isEmpty() && echt.startsWith(wurzel + QLatin1Char('/'));
}

} // namespace

QString Kern::werkzeug(Stand& stand, const QJsonValue& eintrag, const QString& basis,
                       const QString& name, const Takt& takt) {
    const QString archiv = datei(stand, eintrag, basis, name, QStringLiteral(".zip"), takt);
    const QString ordnerName = QFileInfo(archiv).completeBaseName().left(12);
    const QString werkzeugOrdner = QDir(ordner(QStringLiteral("werkzeug"))).filePath(ordnerName);

    const auto start = feld<QString>(eintrag, QStringLiteral("start"));
    if (!start) throw TFFehler(name + QStringLiteral(": Startdatei fehlt in der Geräteliste."));
    const QString hinaus = name + QStringLiteral(": Die Startdatei „%1“ liegt außerhalb des "
                                                 "Werkzeugordners. Bitte die Geräteliste "
                                                 "berichtigen lassen.")
                                      .arg(*start);
    // The program we are about to run must come from the unpacked archive.
    if (Geraete::verlaesstOrdner(*start)) throw TFFehler(hinaus);
    const QString startDatei = QDir(werkzeugOrdner).filePath(*start);

    // The folder's links count as they are on disk, not as their text reads.
    if (!ausfuehrbar(startDatei) || !drinnen(startDatei, werkzeugOrdner)) {
        QDir(werkzeugOrdner).removeRecursively();
        const ProzessErgebnis lauf =
            prozess(Plattform::systemwerkzeug(QStringLiteral("ditto")),
                    {QStringLiteral("-x"), QStringLiteral("-k"), archiv, werkzeugOrdner}, 120);
        if (lauf.code != 0)
            throw TFFehler(name + QStringLiteral(": Auspacken fehlgeschlagen. ") + lauf.fehler);
        const QFileInfo info(startDatei);
        if (info.exists() && !drinnen(startDatei, werkzeugOrdner)) {
            QDir(werkzeugOrdner).removeRecursively();
            throw TFFehler(hinaus);
        }
        if (info.isFile() && !info.isExecutable())
            QFile::setPermissions(startDatei, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther);
    }
    if (!ausfuehrbar(startDatei))
        throw TFFehler(name + QStringLiteral(": Startdatei fehlt im Paket."));
    return startDatei;
}
