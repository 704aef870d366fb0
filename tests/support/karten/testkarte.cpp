#include "tests/support/karten/testkarte.h"

#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder where the diskutil stand-in mounts volumes.
const QString EINHAENGEORDNER = QStringLiteral("/run/torviflash");

QByteArray pfadVon(const QString& pfad) {
    return QFile::encodeName(pfad);
}

// A field of /proc/self/mountinfo, whose blanks and backslashes come as \ooo.
QString feld(const QByteArray& roh) {
    QByteArray klar;
    for (qsizetype i = 0; i < roh.size(); ++i) {
        if (roh[i] == '\\' && i + 3 < roh.size()) {
            klar += char(roh.mid(i + 1, 3).toInt(nullptr, 8));
            i += 3;
        } else {
            klar += roh[i];
        }
    }
    return QFile::decodeName(klar);
}

// Unmounts every volume of the disk, the latest first, and removes the
// folders the stand-in made for them.
void haengeAus(const QString& disk) {
    const QRegularExpression eigenes(
        QStringLiteral("^/dev/%1(p[0-9]+)?$").arg(QRegularExpression::escape(disk)));
    QStringList orte;
    for (const QByteArray& zeile :
         Testdaten::lies(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> felder = zeile.split(' ');
        const qsizetype trenner = felder.indexOf("-");
        if (felder.size() > 4 && trenner > 0 && trenner + 2 < felder.size() &&
            eigenes.match(feld(felder[trenner + 2])).hasMatch())
            orte.prepend(feld(felder[4]));
    }
    for (const QString& ort : orte) {
        if (::umount2(pfadVon(ort).constData(), 0) != 0)
            ::umount2(pfadVon(ort).constData(), MNT_DETACH);
    }
    // Only empty folders go: one still in use stays.
    const QDir ordner(EINHAENGEORDNER);
    for (const QString& name : ordner.entryList({disk + QStringLiteral("s*")}, QDir::Dirs))
        ::rmdir(pfadVon(ordner.filePath(name)).constData());
}

QString kanonisch(const QString& pfad) {
    return QFileInfo(pfad).canonicalFilePath();
}

} // namespace

std::optional<QString> kartenFehlen() {
    if (::geteuid() != 0) return QStringLiteral("Kartentests brauchen Root-Rechte (Loop-Geräte).");
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
        return QStringLiteral("Dieses System hat keine Loop-Geräte (/dev/loop-control fehlt).");
    for (const char* name : {"losetup", "partx", "sfdisk", "mkfs.vfat", "mkfs.ext4", "mcopy",
                             "mtype", "xz", "gzip", "sha256sum", "dd"})
        if (werkzeugPfad(QString::fromLatin1(name)).isEmpty())
            return QStringLiteral("Das Werkzeug %1 fehlt; scripts/setup installiert es.")
                .arg(QString::fromLatin1(name));
    if (!Testdaten::lies(QStringLiteral("/proc/filesystems")).contains("\tvfat\n") &&
        werkzeugPfad(QStringLiteral("fusefat")).isEmpty())
        return QStringLiteral(
            "Der Kernel kann kein vfat, und fusefat fehlt; scripts/setup installiert es.");
    return std::nullopt;
}

Testkarte::Testkarte(const Kartenwunsch& wunsch) : sektor_(wunsch.sektor) {
    QString ordner = wunsch.ordner;
    if (ordner.isEmpty()) {
        // tmpfs: the cards of a test run never wait for a disk.
        const QString shm = QStringLiteral("/dev/shm");
        eigenerOrdner_ =
            std::make_unique<QTemporaryDir>((QFileInfo(shm).isWritable() ? shm : QDir::tempPath()) +
                                            QStringLiteral("/torvi-karte-XXXXXX"));
        ordner = eigenerOrdner_->path();
    }
    datei_ = QDir(ordner).filePath(QStringLiteral("karte.img"));
    fehler_ = baueKartenbild(datei_, wunsch.bytes, wunsch.teile, wunsch.fuellung);
    if (!fehler_.isEmpty()) return;
    QString pfad = datei_;
    if (wunsch.ueberVerweis) {
        pfad = QDir(ordner).filePath(QStringLiteral("karte-verweis.img"));
        QFile::remove(pfad);
        if (!QFile::link(datei_, pfad)) {
            fehler_ = QStringLiteral("Verweis %1 nicht anlegbar").arg(pfad);
            return;
        }
    }
    anschliessen(pfad, wunsch.nurLesen);
}

Testkarte::~Testkarte() {
    if (angeschlossen()) abziehen();
}

bool Testkarte::anschliessen(const QString& pfad, bool nurLesen) {
    // Always a free number: one given up earlier may belong to a test
    // running alongside by now.
    QStringList argumente{QStringLiteral("-f"), QStringLiteral("--show")};
    if (sektor_ != 512) argumente << QStringLiteral("--sector-size") << QString::number(sektor_);
    const Programmlauf lauf = starte(QStringLiteral("losetup"), argumente << pfad);
    if (!lauf.ok()) {
        fehler_ = lauf.meldung();
        return false;
    }
    geraet_ = QString::fromLocal8Bit(lauf.aus).trimmed();
    struct stat st {};
    if (::stat(pfadVon(geraet_).constData(), &st) == 0) modus_ = st.st_mode & 07777;
    return schieber(nurLesen);
}

bool Testkarte::schieber(bool nurLesen) {
    // The device's own read-only flag, as a card's write-protect switch shows
    // in its reader; it outlives the image, so every attach sets it.
    const int fd = ::open(pfadVon(geraet_).constData(), O_RDONLY | O_CLOEXEC);
    int wert = nurLesen ? 1 : 0;
    const bool gesetzt = fd >= 0 && ::ioctl(fd, BLKROSET, &wert) == 0;
    if (fd >= 0) ::close(fd);
    if (!gesetzt) fehler_ = QStringLiteral("Schreibschutz von %1 nicht setzbar").arg(geraet_);
    return gesetzt;
}

bool Testkarte::angeschlossen() const {
    if (geraet_.isEmpty()) return false;
    const QString hinter = QString::fromLocal8Bit(
        Testdaten::lies(QStringLiteral("/sys/block/%1/loop/backing_file").arg(disk())).trimmed());
    const QString unseres = kanonisch(datei_);
    // A device another test attached to the same file further in is not the card.
    const QByteArray versatz =
        Testdaten::lies(QStringLiteral("/sys/block/%1/loop/offset").arg(disk())).trimmed();
    return !unseres.isEmpty() && kanonisch(hinter) == unseres && versatz == "0";
}

bool Testkarte::abziehen() {
    if (!angeschlossen()) return false;
    haengeAus(disk());
    starte(QStringLiteral("partx"), {QStringLiteral("-d"), geraet_});
    // The node outlives the card: the next user of the number gets the usual rights.
    if (modus_ != 0) ::chmod(pfadVon(geraet_).constData(), modus_);
    schieber(false);
    if (!starte(QStringLiteral("losetup"), {QStringLiteral("-d"), geraet_}).ok()) return false;
    // While another program (a listing of every disk alongside) holds the
    // device open, the kernel only marks it to let go when that one closes.
    for (int i = 0; i < 3000 && angeschlossen(); ++i)
        ::usleep(20000);
    return !angeschlossen();
}

bool Testkarte::imLeserGezogen() {
    haengeAus(disk());
    starte(QStringLiteral("partx"), {QStringLiteral("-d"), geraet_});
    // What the device still holds of the card before must not be read as the next one's.
    const int fd = ::open(pfadVon(geraet_).constData(), O_RDONLY | O_CLOEXEC);
    const bool geleert = fd >= 0 && ::ioctl(fd, BLKFLSBUF, 0) == 0;
    if (fd >= 0) ::close(fd);
    if (!geleert) fehler_ = QStringLiteral("Puffer von %1 nicht leerbar").arg(geraet_);
    return geleert;
}

bool Testkarte::imLeserGesteckt() {
    const Programmlauf lauf = starte(QStringLiteral("losetup"), {QStringLiteral("-c"), geraet_});
    if (!lauf.ok()) fehler_ = lauf.meldung();
    return lauf.ok();
}

// Out and in again without the device letting go of its image file, for the
// same reason as tauschen below.
bool Testkarte::neuEinstecken(bool nurLesen) {
    if (!angeschlossen()) return anschliessen(datei_, nurLesen);
    return imLeserGezogen() && schieber(nurLesen) && imLeserGesteckt();
}

bool Testkarte::tauschen(qint64 bytes) {
    // The device keeps its image file the whole time: a number given up for
    // a moment may go to a test running alongside. The old card's volumes
    // and partitions leave with it; the file becomes the new card in place.
    const bool steckt = angeschlossen();
    if (steckt && !imLeserGezogen()) return false;
    fehler_ = baueKartenbild(datei_, bytes);
    if (!fehler_.isEmpty()) return false;
    if (!steckt) return anschliessen(datei_, false);
    return imLeserGesteckt();
}

bool Testkarte::ueberschreibe(const QString& abbild) {
    const Programmlauf lauf =
        starte(QStringLiteral("dd"), {QStringLiteral("if=") + abbild,
                                      QStringLiteral("of=") + geraet_, QStringLiteral("bs=1M"),
                                      QStringLiteral("conv=fsync"), QStringLiteral("status=none")});
    if (!lauf.ok()) fehler_ = lauf.meldung();
    return lauf.ok();
}

QByteArray Testkarte::lies(qint64 von, qint64 menge) const {
    return Testdaten::lies(datei_, von, menge);
}

bool Testkarte::schreibe(qint64 von, const QByteArray& daten) const {
    return Testdaten::schreibeAn(datei_, von, daten);
}

QStringList kartenReste(const QString& disk) {
    QStringList reste;
    const QByteArray partition = "/dev/" + disk.toUtf8() + "p";
    for (const QByteArray& zeile :
         Testdaten::lies(QStringLiteral("/proc/self/mountinfo")).split('\n'))
        if (zeile.contains(" " + partition)) reste << QString::fromUtf8(zeile);
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray befehl = Testdaten::lies(proc.filePath(pid) + QStringLiteral("/cmdline"));
        if (befehl.startsWith("/usr/bin/fusefat") || befehl.startsWith("fusefat"))
            if (befehl.contains(partition)) reste << QString::fromUtf8(befehl).replace('\0', ' ');
    }
    return reste;
}
