/*
 * Builds a 64 MiB disk image with a FAT and an ext4 partition and attaches it as a loop device.
 * fehlt tells beforehand why a machine cannot do this; the constructor builds the image, anhaengen
 * attaches it and notes the device name, and loese, which the destructor also calls, undoes that.
 * Failures are kept in grund, and once it is set anhaengen refuses.
 */
#include "tests/platform/testkarte.h"
#include "core/kern.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

bool shell(const QString& befehl, QString& grund) {
    const auto lauf = Kern::prozess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), befehl}, 60);
    if (lauf.code == 0) return true;
    grund = befehl + QStringLiteral(": ") + lauf.fehler + lauf.aus;
    return false;
}

// Returns the first obstacle found, or nothing if the tests can run.
std::optional<QString> Testkarte::fehlt() {
    if (::geteuid() != 0) return QStringLiteral("Loop-Geräte brauchen root-Rechte");
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
        return QStringLiteral("dieses System hat keine Loop-Geräte (/dev/loop-control fehlt)");
    for (const char* werkzeug : {"losetup", "sfdisk", "mkfs.vfat", "mkfs.ext4", "mcopy", "partx"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(werkzeug),
                                           {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
                .isEmpty())
            return QStringLiteral("%1 fehlt").arg(QLatin1String(werkzeug));
    QFile systeme(QStringLiteral("/proc/filesystems"));
    systeme.open(QIODevice::ReadOnly);
    // The tab and newline make this match the whole name in the kernel's list, not a part of
    // another one.
    if (!systeme.readAll().contains("\tvfat\n") &&
        QStandardPaths::findExecutable(QStringLiteral("fusefat")).isEmpty())
        return QStringLiteral("der Kernel hat kein vfat, und fusefat fehlt");
    return std::nullopt;
}

Testkarte::Testkarte()
    : tmp(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
              ? QStringLiteral("/dev/shm/torvi-karte-XXXXXX")
              : QDir::tempPath() + QStringLiteral("/torvi-karte-XXXXXX")) {
    datei = tmp.filePath(QStringLiteral("karte.img"));
    QFile cmdline(tmp.filePath(QStringLiteral("cmdline.txt")));
    if (cmdline.open(QIODevice::WriteOnly)) cmdline.write("console=serial0 root=/dev/mmcblk0p2\n");
    cmdline.close();
    // The numbers depend on each other: the first partition starts at sector 2048, or 1 MiB, and
    // is 16 MiB long (16384k). The second starts at 17 * 1048576 = 17825792 bytes and fills the
    // remaining 47 MiB (48128k).
    baue(datei, QStringLiteral("label: dos\n,16M,c\n,,83\n"),
         QStringLiteral("mkfs.vfat -n boot --offset 2048 \"$BILD\" 16384 && "
                        "mcopy -i \"$BILD@@1M\" \"$ORDNER/cmdline.txt\" ::cmdline.txt && "
                        "mkfs.ext4 -q -F -L rootfs -E offset=17825792 \"$BILD\" 48128k"),
         grund);
}

bool Testkarte::baue(const QString& datei, const QString& sfdisk, const QString& schritte,
                     QString& grund) {
    const QString ordner = QFileInfo(datei).absolutePath();
    // Paths stand in single quotes, so they must not contain one. Line breaks for sfdisk travel as
    // \n, which printf turns back.
    return shell(QStringLiteral("set -e; export BILD='%1' ORDNER='%2'; rm -f \"$BILD\"; "
                                "truncate -s 64M \"$BILD\"; printf '%3' | sfdisk -q \"$BILD\"; "
                                "%4 >/dev/null 2>&1")
                     .arg(datei, ordner, QString(sfdisk).replace("\n", "\\n"), schritte),
                 grund);
}

Testkarte::~Testkarte() {
    // Runs before the members are destroyed, so the image is detached while its folder still
    // exists.
    loese();
}

bool Testkarte::angehaengt() const {
    if (name.isEmpty()) return false;
    const QString hinter = QStringLiteral("/sys/block/%1/loop/backing_file").arg(name);
    QFile f(hinter);
    if (!f.open(QIODevice::ReadOnly)) return false;
    return QString::fromUtf8(f.readAll()).trimmed() == QFileInfo(datei).canonicalFilePath();
}

bool Testkarte::anhaengen(bool nurLesen, const QString& ueber) {
    if (!grund.isEmpty()) return false;
    const auto lauf =
        Kern::prozess(QStringLiteral("/usr/sbin/losetup"),
                      QStringList{QStringLiteral("-f"), QStringLiteral("--show")} +
                          (nurLesen ? QStringList{QStringLiteral("-r")} : QStringList{}) +
                          QStringList{ueber.isEmpty() ? datei : ueber},
                      30);
    if (lauf.code != 0) {
        grund = QStringLiteral("losetup: ") + lauf.fehler;
        return false;
    }
    // losetup prints the device path; "/dev/loop5" is kept as "loop5", the form needed under
    // /sys/block.
    name = QFileInfo(lauf.aus.trimmed()).fileName();
    return true;
}

bool Testkarte::ueberschreibe(const QString& anderesAbbild) {
    return shell(QStringLiteral("dd if='%1' of='%2' bs=1M conv=fsync status=none")
                     .arg(anderesAbbild, geraet()),
                 grund);
}

// Only while the loop device still holds our image: ejecting may have freed
// it, and another test may have taken the number since.
void Testkarte::loese() {
    if (!angehaengt()) return;
    // Errors go into a throwaway string so that they do not replace the reason in grund.
    QString egal;
    // Mounts go first because they keep the partitions in use, then the partitions, then the loop
    // device. The steps are joined by semicolons, so one that fails does not stop the rest.
    shell(QStringLiteral("awk '$1 ~ \"^/dev/%1p[0-9]+$\" {print $2}' /proc/mounts | "
                         "while read -r ort; do umount -l \"$ort\"; done; "
                         "rmdir /run/torviflash/%1s* 2>/dev/null; "
                         "partx -d /dev/%1 2>/dev/null; losetup -d /dev/%1")
              .arg(name),
          egal);
}
