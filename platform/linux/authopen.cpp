// authopen: opens a device, with the administrator's consent where needed,
// and hands the descriptor to the caller over its standard output.
#include "core/fehler.h"
#include "core/kindprozess.h"
#include "platform/linux/deskriptor.h"
#include "platform/linux/griff.h"
#include "platform/linux/hilfslauf.h"
#include "platform/linux/start.h"

#include <QFileInfo>
#include <system_error>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ersatz;

namespace {

// pkexec asks for an administrator's password and runs this program again as
// root; that run sends the descriptor over the same standard output.
int mitZustimmung(const QString& modus, const QString& pfad) {
    const QString pkexec = findeProgramm(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        throw TFFehler(QStringLiteral("„%1“ lässt sich ohne Administratorrechte nicht öffnen, und "
                                      "pkexec fehlt, um sie zu erbitten.")
                           .arg(pfad));
    const QString selbst = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    Kindprozess::Optionen optionen;
    optionen.ausgabe.art = Kindprozess::Anschluss::Erben;
    optionen.fehler.art = Kindprozess::Anschluss::Erben;
    try {
        Kindprozess kind(pkexec,
                         {selbst, QStringLiteral("-stdoutpipe"), QStringLiteral("-o"), modus, pfad},
                         optionen);
        if (kind.warte() == 0) return 0;
    } catch (const std::system_error& e) {
        throw TFFehler(QStringLiteral("pkexec lässt sich nicht starten (%1).")
                           .arg(QString::fromLocal8Bit(e.what())));
    }
    throw TFFehler(QStringLiteral("Der Zugriff auf „%1“ wurde nicht freigegeben.").arg(pfad));
}

int oeffneUndReiche(const QString& modusText, const QString& pfad) {
    bool ok = false;
    const int modus = modusText.toInt(&ok);
    if (!ok || modus < 0 || pfad.isEmpty()) throw Nutzungsfehler{};
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISSOCK(st.st_mode))
        throw TFFehler(QStringLiteral("Die Standardausgabe ist kein Socket: authopen -stdoutpipe "
                                      "reicht den geöffneten Datenträger nur über einen Socket "
                                      "weiter."));
    Griff datei = oeffne(pfad, modus);
    if (!datei.offen()) {
        const int fehler = errno;
        if ((fehler == EACCES || fehler == EPERM) && ::geteuid() != 0)
            return mitZustimmung(modusText, pfad);
        throw TFFehler(
            QStringLiteral("„%1“ lässt sich nicht öffnen (%2).").arg(pfad, grund(fehler)));
    }
    sendeDeskriptor(STDOUT_FILENO, datei.nummer());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return starte(argc, argv, QStringLiteral("authopen -stdoutpipe -o MODUS PFAD"),
                  [](const QStringList& a) {
                      if (a.size() != 4 || a[0] != QLatin1String("-stdoutpipe") ||
                          a[1] != QLatin1String("-o"))
                          throw Nutzungsfehler{};
                      return oeffneUndReiche(a[2], a[3]);
                  });
}
