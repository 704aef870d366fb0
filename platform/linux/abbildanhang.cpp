#include "platform/linux/abbildanhang.h"

#include "core/fd.h"
#include "core/fehler.h"
#include "platform/linux/einhaengetabelle.h"
#include "platform/linux/start.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ersatz {

namespace {

constexpr quint32 SQUASHFS_MAGIC = 0x73717368; // "hsqs" little-endian
constexpr int SUPERBLOCK = 96;

quint64 leLesen(const unsigned char* p, int bytes) {
    quint64 wert = 0;
    for (int i = bytes - 1; i >= 0; --i)
        wert = (wert << 8) | p[i];
    return wert;
}

// Refuses what the kernel would only reject with a bare error number.
void pruefeAbbild(const QString& abbild, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw TFFehler(QStringLiteral("„%1“ ist keine Datei.").arg(abbild));
    unsigned char kopf[SUPERBLOCK] = {};
    if (::pread(fd, kopf, sizeof kopf, 0) != SUPERBLOCK || leLesen(kopf, 4) != SQUASHFS_MAGIC)
        throw TFFehler(QStringLiteral("„%1“ ist kein Abbild, das sich öffnen lässt. Bitte die "
                                      "Datei neu laden.")
                           .arg(abbild));
    if (leLesen(kopf + 40, 8) > quint64(info.st_size))
        throw TFFehler(QStringLiteral("Das Abbild „%1“ ist unvollständig. Bitte die Datei neu "
                                      "laden.")
                           .arg(abbild));
}

// A free loop device bound read-only to `datei`; it frees itself once the
// last user (the mount) is gone.
Fd bindeSchleife(const QString& abbild, int datei, QString& geraet) {
    const Fd steuerung(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!steuerung.offen())
        throw TFFehler(
            QStringLiteral("Die Schleifengeräte sind nicht erreichbar (%1).").arg(grund(errno)));
    // Another process may take the same free device first: try again.
    for (int versuch = 0; versuch < 20; ++versuch) {
        const int nummer = ::ioctl(steuerung.get(), LOOP_CTL_GET_FREE);
        if (nummer < 0)
            throw TFFehler(
                QStringLiteral("Es ist kein Schleifengerät frei (%1).").arg(grund(errno)));
        geraet = QStringLiteral("/dev/loop%1").arg(nummer);
        Fd schleife(::open(QFile::encodeName(geraet).constData(), O_RDONLY | O_CLOEXEC));
        if (!schleife.offen()) continue;
        loop_config konfiguration{};
        konfiguration.fd = quint32(datei);
        konfiguration.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
        const QByteArray name = QFile::encodeName(abbild).left(LO_NAME_SIZE - 1);
        std::memcpy(konfiguration.info.lo_file_name, name.constData(), size_t(name.size()));
        if (::ioctl(schleife.get(), LOOP_CONFIGURE, &konfiguration) == 0) return schleife;
        if (errno != EBUSY)
            throw TFFehler(
                QStringLiteral("„%1“ lässt sich nicht anhängen (%2).").arg(abbild, grund(errno)));
    }
    throw TFFehler(QStringLiteral("Es ist kein Schleifengerät frei. Bitte später noch einmal "
                                  "versuchen."));
}

QByteArray gebundenAn(const QString& geraet) {
    QFile datei(
        QStringLiteral("/sys/block/%1/loop/backing_file").arg(QFileInfo(geraet).fileName()));
    return datei.open(QIODevice::ReadOnly) ? datei.readAll() : QByteArray();
}

// At most ten seconds: a device that another attach took over meanwhile
// shows another file and ends the wait.
void warteBisFrei(const QString& geraet, const QByteArray& abbild) {
    for (int i = 0; i < 500 && !abbild.isEmpty() && gebundenAn(geraet) == abbild; ++i)
        ::usleep(20000);
}

} // namespace

QString haengeAbbildAn(const QString& abbild, const QString& ort) {
    const Fd datei(::open(QFile::encodeName(abbild).constData(), O_RDONLY | O_CLOEXEC));
    if (!datei.offen())
        throw TFFehler(
            QStringLiteral("„%1“ lässt sich nicht öffnen (%2).").arg(abbild, grund(errno)));
    pruefeAbbild(abbild, datei.get());
    if (!QFileInfo(ort).isDir())
        throw TFFehler(QStringLiteral("Den Ordner „%1“ gibt es nicht.").arg(ort));

    QString geraet;
    const Fd schleife = bindeSchleife(abbild, datei.get(), geraet);
    if (::mount(QFile::encodeName(geraet).constData(), QFile::encodeName(ort).constData(),
                "squashfs", MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
        const int fehler = errno;
        ::ioctl(schleife.get(), LOOP_CLR_FD, 0);
        throw TFFehler(QStringLiteral("Das Abbild „%1“ lässt sich nicht einhängen (%2). Bitte "
                                      "die Datei neu laden.")
                           .arg(abbild, grund(fehler)));
    }
    return geraet;
}

void loeseAbbild(const QString& ort, bool erzwingen) {
    const QString pfad = QFileInfo(ort).canonicalFilePath();
    std::optional<Einhaengung> gefunden;
    for (const Einhaengung& e : einhaengungen())
        if (!pfad.isEmpty() && e.ort == QFile::encodeName(pfad).toStdString()) gefunden = e;
    if (!gefunden) throw TFFehler(QStringLiteral("In „%1“ ist kein Abbild eingehängt.").arg(ort));
    const QByteArray stelle = QFile::encodeName(pfad);
    const QString quelle = QString::fromStdString(gefunden->quelle);
    const QByteArray abbild = gebundenAn(quelle);
    bool spaeter = false;
    if (::umount2(stelle.constData(), 0) != 0) {
        spaeter = erzwingen && errno == EBUSY && ::umount2(stelle.constData(), MNT_DETACH) == 0;
        if (!spaeter)
            throw TFFehler(QStringLiteral("Das Abbild in „%1“ lässt sich nicht aushängen (%2).")
                               .arg(ort, grund(errno)));
    }
    if (!gefunden->quelle.starts_with("/dev/loop")) return;
    // The device frees itself once unmounted; an older one without that flag
    // is freed here.
    {
        const Fd schleife(::open(gefunden->quelle.c_str(), O_RDONLY | O_CLOEXEC));
        if (schleife.offen()) ::ioctl(schleife.get(), LOOP_CLR_FD, 0);
    }
    // The kernel lets go of the device a moment later; like macOS's detach,
    // this returns once it is gone. A lazy unmount keeps it until its last
    // file closes, which is not waited for.
    if (!spaeter) warteBisFrei(quelle, abbild);
}

} // namespace Ersatz
