// authopen: opens a device, with the administrator's consent where needed,
// and hands the descriptor to the caller over its standard output.
#include "core/fehler.h"
#include "core/kindprozess.h"
#include "platform/linux/deskriptor.h"
#include "platform/linux/ganzedisk.h"
#include "platform/linux/griff.h"
#include "platform/linux/hilfslauf.h"
#include "platform/linux/kennung.h"
#include "platform/linux/pfade.h"
#include "platform/linux/start.h"
#include "platform/linux/sysfs.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <system_error>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Ersatz;

namespace {

// pkexec asks for an administrator's password and runs this program again as
// root; that run sends the descriptor over the same standard output.
int mitZustimmung(const QString& modus, const QString& pfad) {
    const QString pkexec = QString::fromStdString(findeProgramm("pkexec"));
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

// Only what the card writer needs: reading, writing or both; never creating,
// truncating or any other flag.
int erlaubterModus(const QString& text) {
    bool ok = false;
    const int modus = text.toInt(&ok);
    if (!ok) throw Nutzungsfehler{};
    if (modus != O_RDONLY && modus != O_WRONLY && modus != O_RDWR)
        throw TFFehler(QStringLiteral("Die Öffnungsart %1 ist nicht erlaubt: nur lesen (0), "
                                      "schreiben (1) oder beides (2).")
                           .arg(text));
    return modus;
}

// Only a whole disk or one of its partitions, named without a link, and never
// the disk the system runs from. Returns the device's number.
dev_t erlaubtesGeraet(const QString& pfad) {
    const QString nein = QStringLiteral("authopen öffnet nur Datenträger und ihre Partitionen; "
                                        "„%1“ ist keiner.")
                             .arg(pfad);
    struct stat st {};
    if (::lstat(QFile::encodeName(pfad).constData(), &st) != 0)
        throw TFFehler(
            QStringLiteral("„%1“ lässt sich nicht öffnen (%2).").arg(pfad, grund(errno)));
    if (!S_ISBLK(st.st_mode)) throw TFFehler(nein);
    const std::string echt =
        echterPfad(sysfs() + "/dev/block/" + std::to_string(major(st.st_rdev)) + ':' +
                   std::to_string(minor(st.st_rdev)));
    const auto z = echt.empty() ? std::nullopt : zielVonKernName(dateiname(echt));
    if (!z) throw TFFehler(nein);
    const std::vector<std::string> system = systemDisks();
    if (std::find(system.begin(), system.end(), z->disk) != system.end())
        throw TFFehler(QStringLiteral("„%1“ liegt auf der Platte, von der das System läuft, und "
                                      "wird nicht geöffnet.")
                           .arg(pfad));
    return st.st_rdev;
}

int oeffneUndReiche(const QString& modusText, const QString& pfad) {
    bool zahl = false;
    modusText.toInt(&zahl);
    if (!zahl || pfad.isEmpty()) throw Nutzungsfehler{};
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISSOCK(st.st_mode))
        throw TFFehler(QStringLiteral("Die Standardausgabe ist kein Socket: authopen -stdoutpipe "
                                      "reicht den geöffneten Datenträger nur über einen Socket "
                                      "weiter."));
    // Checked in the unprivileged run and again in the one pkexec starts.
    const int modus = erlaubterModus(modusText);
    const dev_t geraet = erlaubtesGeraet(pfad);
    Fd datei = oeffne(QFile::encodeName(pfad).toStdString(), modus | O_NOFOLLOW);
    if (datei.offen()) {
        // The name may have changed between the check and the open.
        struct stat offen {};
        if (::fstat(datei.get(), &offen) != 0 || !S_ISBLK(offen.st_mode) || offen.st_rdev != geraet)
            throw TFFehler(QStringLiteral("„%1“ hat sich beim Öffnen geändert und wird nicht "
                                          "weitergereicht.")
                               .arg(pfad));
    } else {
        const int fehler = errno;
        if ((fehler == EACCES || fehler == EPERM) && ::geteuid() != 0)
            return mitZustimmung(modusText, pfad);
        throw TFFehler(
            QStringLiteral("„%1“ lässt sich nicht öffnen (%2).").arg(pfad, grund(fehler)));
    }
    sendeDeskriptor(STDOUT_FILENO, datei.get());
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
