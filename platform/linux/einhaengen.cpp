#include "platform/linux/einhaengen.h"
#include "core/fehler.h"
#include "platform/linux/einhaengetabelle.h"
#include "platform/linux/hilfslauf.h"
#include "platform/linux/start.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ersatz {

namespace {

QByteArray roh(const QString& pfad) {
    return QFile::encodeName(pfad);
}

// A fresh, empty folder for the volume that nobody else has mounted on.
QString neuerOrt(const QString& kennung) {
    const QString basis = einhaengeOrdner();
    QDir().mkpath(basis);
    struct stat st;
    if (::lstat(roh(basis).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0)
        throw TFFehler(QStringLiteral("Der Ordner „%1“ für eingehängte Volumes ist nicht "
                                      "brauchbar.")
                           .arg(basis));
    const QList<Einhaengung> belegt = einhaengungen();
    for (int n = 1; n <= 20; ++n) {
        const QString ort =
            basis + QLatin1Char('/') + kennung + (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
        if (::mkdir(roh(ort).constData(), 0755) == 0) return ort;
        if (errno != EEXIST) break;
        const bool frei = std::none_of(belegt.begin(), belegt.end(),
                                       [&](const Einhaengung& e) { return e.ort == ort; });
        if (frei && ::lstat(roh(ort).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            QDir(ort).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                              QDir::System))
            return ort;
    }
    throw TFFehler(
        QStringLiteral("Für „%1“ findet sich kein freier Ordner in „%2“.").arg(kennung, basis));
}

void mitFusefat(const Volume& v, const QString& ort, bool nurLesen) {
    // blkdev makes the kernel wait at unmount until fusefat has written everything.
    const QString optionen =
        QStringLiteral("%1,blkdev,fsname=%2")
            .arg(nurLesen ? QStringLiteral("ro") : QStringLiteral("rw+"), v.geraet);
    const Hilfslauf lauf =
        fuehreAus(QStringLiteral("fusefat"), {QStringLiteral("-o"), optionen, v.geraet, ort}, 30);
    if (lauf.code != 0 || !einhaengungVon(v.imKern, einhaengungen()))
        throw TFFehler(QStringLiteral("„%1“ lässt sich mit fusefat nicht einhängen. %2")
                           .arg(v.kennung, lauf.fehler.trimmed())
                           .trimmed());
}

QString mitUdisks(const Volume& v, bool nurLesen) {
    QStringList argumente{QStringLiteral("mount"), QStringLiteral("-b"), v.geraet,
                          QStringLiteral("--no-user-interaction")};
    if (nurLesen) argumente << QStringLiteral("-o") << QStringLiteral("ro");
    const Hilfslauf lauf = fuehreAus(QStringLiteral("udisksctl"), argumente, 50);
    const auto e = einhaengungVon(v.imKern, einhaengungen());
    if (lauf.code != 0 || !e)
        throw TFFehler(QStringLiteral("„%1“ lässt sich nicht einhängen. %2")
                           .arg(v.kennung, lauf.fehler.trimmed())
                           .trimmed());
    return e->ort;
}

} // namespace

QString einhaengeOrdner() {
    return QStringLiteral("/run/torviflash");
}

bool einhaengbar(const Volume& v) {
    return v.dateisystem == QLatin1String("vfat") || v.dateisystem == QLatin1String("exfat");
}

QString haengeEin(const Volume& v, bool nurLesen) {
    if (::geteuid() != 0) return mitUdisks(v, nurLesen);
    const QString ort = neuerOrt(v.kennung);
    const unsigned long flags = MS_NOSUID | MS_NODEV | (nurLesen ? MS_RDONLY : 0);
    if (::mount(roh(v.geraet).constData(), roh(ort).constData(), roh(v.dateisystem).constData(),
                flags, nullptr) == 0)
        return ort;
    const int fehler = errno;
    try {
        // ENODEV: this kernel has no driver for the file system.
        if (fehler == ENODEV && v.dateisystem == QLatin1String("vfat")) {
            mitFusefat(v, ort, nurLesen);
            return ort;
        }
        throw TFFehler(
            QStringLiteral("„%1“ lässt sich nicht einhängen (%2).").arg(v.kennung, grund(fehler)));
    } catch (...) {
        ::rmdir(roh(ort).constData());
        throw;
    }
}

} // namespace Ersatz
