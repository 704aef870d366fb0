#include "platform/plattform.h"
#include "update/update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// access(2) also answers for root: a read-only file system refuses writes.
bool beschreibbar(const QString& pfad) {
    return ::access(QFile::encodeName(pfad).constData(), W_OK) == 0;
}

} // namespace

Kern::EigeneApp Kern::eigeneAppAn(const QString& ort) {
    if (QFileInfo(ort).suffix() != QLatin1String("app"))
        return {std::nullopt, QStringLiteral("Das Werkzeug läuft nicht als App.")};
    if (ort.contains(QLatin1String("/AppTranslocation/")) ||
        ort.startsWith(QLatin1String("/Volumes/")))
        return {std::nullopt,
                QStringLiteral("Die App läuft noch aus der heruntergeladenen Datei. Bitte „Torvi "
                               "Flash“ in den Ordner „Programme“ ziehen, von dort starten und "
                               "dann aktualisieren.")};
    const QString ordner = QFileInfo(ort).absolutePath();
    if (!beschreibbar(ordner) || !beschreibbar(ort))
        return {std::nullopt, QStringLiteral("Keine Schreibrechte auf „%1“. Bitte die neue "
                                             "Fassung aus dem Dashboard laden („Plexon "
                                             "hinzufügen“).")
                                  .arg(ordner)};
    return {ort, std::nullopt};
}

Kern::EigeneApp Kern::eigeneApp() {
    return eigeneAppAn(Plattform::appOrt());
}
