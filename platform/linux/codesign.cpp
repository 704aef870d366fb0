// codesign: checks an app bundle's signature against the key the installed
// program was packaged with, never one from the bundle under check.
#include "platform/linux/signatur.h"
#include "platform/linux/start.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Resources/ beside libexec/: in the bundle Contents/Resources, in the build
// tree build/Resources.
QString pruefschluessel() {
    const QString programm = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(QFileInfo(programm).absolutePath() +
                           QStringLiteral("/../../Resources/pruefschluessel.pem"));
}

} // namespace

int main(int argc, char** argv) {
    return Ersatz::starte(argc, argv, QStringLiteral("codesign --verify --strict APP"),
                          [](const QStringList& a) {
                              if (a.size() != 3 || a[0] != QLatin1String("--verify") ||
                                  a[1] != QLatin1String("--strict"))
                                  throw Ersatz::Nutzungsfehler{};
                              Ersatz::pruefeBuendel(a[2], pruefschluessel());
                              return 0;
                          });
}
