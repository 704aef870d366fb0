#pragma once

// Cards for the tests: loop devices over image files in /dev/shm, and images
// made from random and zero data, compressed by the real xz and gzip.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkarte {

// Why loop cards cannot run here, or nothing when they can.
inline std::optional<QString> fehlt() {
    if (::geteuid() != 0) return QStringLiteral("Loop-Karten brauchen root-Rechte");
    if (!QFile::exists(QStringLiteral("/dev/loop-control")))
        return QStringLiteral("kein /dev/loop-control");
    for (const char* p : {"/usr/bin/xz", "/usr/bin/gzip", "/usr/sbin/losetup"})
        if (!QFile::exists(QString::fromLatin1(p)))
            return QStringLiteral("%1 fehlt").arg(QString::fromLatin1(p));
    return std::nullopt;
}

inline QByteArray lauf(const QString& programm, const QStringList& argumente) {
    QProcess p;
    p.start(programm, argumente);
    p.waitForFinished(120000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// A loop device over a tmpfs file of the given size, detached on every path.
class Karte {
  public:
    explicit Karte(qint64 bytes, char fuellung = 0x77, bool nurLesen = false) {
        datei = QStringLiteral("/dev/shm/torvi-karte-%1-%2.img")
                    .arg(::getpid())
                    .arg(QRandomGenerator::global()->generate());
        QFile f(datei);
        if (!f.open(QIODevice::WriteOnly)) return;
        const QByteArray stueck(1 << 20, fuellung);
        for (qint64 rest = bytes; rest > 0; rest -= stueck.size())
            f.write(stueck.constData(), std::min<qint64>(rest, stueck.size()));
        f.close();
        QStringList args{QStringLiteral("-f"), QStringLiteral("--show")};
        if (nurLesen) args << QStringLiteral("-r");
        geraet =
            QString::fromUtf8(lauf(QStringLiteral("/usr/sbin/losetup"), args << datei)).trimmed();
    }
    ~Karte() {
        if (!geraet.isEmpty()) lauf(QStringLiteral("/usr/sbin/losetup"), {"-d", geraet});
        QFile::remove(datei);
    }
    Karte(const Karte&) = delete;
    Karte& operator=(const Karte&) = delete;

    bool bereit() const { return geraet.startsWith(QStringLiteral("/dev/loop")); }
    QString disk() const { return geraet.mid(5); } // "loop3"
    QString pfad() const { return geraet; }

    // The card's bytes, read from the backing file.
    QByteArray lies(qint64 von, qint64 anzahl) const {
        QFile f(datei);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(von)) return {};
        return f.read(anzahl);
    }
    void schreibe(qint64 von, const QByteArray& daten) const {
        QFile f(datei);
        if (f.open(QIODevice::ReadWrite) && f.seek(von)) f.write(daten);
    }

  private:
    QString datei;
    QString geraet;
};

// Raw image: runs of data and zeros, so that the read-back sees both. The
// data pages are numbered pieces of a small random pool: every page differs,
// yet xz packs them quickly.
inline QByteArray abbild(qint64 bytes, quint32 saat = 7) {
    QByteArray daten(bytes, '\0');
    QRandomGenerator zufall(saat);
    QByteArray vorrat(256 * 1024, '\0');
    zufall.fillRange(reinterpret_cast<quint32*>(vorrat.data()), vorrat.size() / 4);
    const qint64 stueck = 3 << 20; // 3 MiB data, 3 MiB zeros, ...
    for (qint64 von = 0; von < bytes; von += 2 * stueck) {
        for (qint64 seite = von; seite < std::min(von + stueck, bytes); seite += 4096) {
            const qint64 n = std::min<qint64>(4096, bytes - seite);
            const qint64 aus = zufall.bounded(qint64(vorrat.size() - 4096));
            std::memcpy(daten.data() + seite, vorrat.constData() + aus, size_t(n));
            const quint32 nummer = quint32(seite / 4096) | 0x80000000u;
            std::memcpy(daten.data() + seite, &nummer, size_t(std::min<qint64>(n, 4)));
        }
    }
    return daten;
}

inline QString sha256(const QByteArray& daten) {
    unsigned char d[32];
    EVP_Digest(daten.constData(), size_t(daten.size()), d, nullptr, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(d), 32).toHex());
}

// Writes the raw image into the folder and compresses it with "xz" or "gzip".
inline QString gepackt(const QTemporaryDir& ordner, const QString& name, const QByteArray& roh,
                       const QString& art) {
    const QString pfad = ordner.filePath(name);
    QFile f(pfad);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(roh);
    f.close();
    const QString programm = art == QStringLiteral("xz") ? QStringLiteral("/usr/bin/xz")
                                                         : QStringLiteral("/usr/bin/gzip");
    QProcess p;
    p.start(programm, {QStringLiteral("-f"), QStringLiteral("-1"), pfad});
    p.waitForFinished(120000);
    return pfad + (art == QStringLiteral("xz") ? QStringLiteral(".xz") : QStringLiteral(".gz"));
}

// Open descriptors of this process.
inline int offeneDeskriptoren() {
    int anzahl = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++anzahl;
        ::closedir(d);
    }
    return anzahl;
}

// True when this process has no child, running or unreaped.
inline bool ohneKinder() {
    int s;
    return ::waitpid(-1, &s, WNOHANG) < 0 && errno == ECHILD;
}

} // namespace testkarte
