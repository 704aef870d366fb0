#include "tests/support/strom/stromspeicher.h"

#include "tests/support/programmlauf.h"
#include "tests/support/strom/stromprotokoll.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// Generous: the helper only has to mount; on a loaded machine that may wait.
constexpr int ANLAUF_MS = 120000;

} // namespace

std::optional<QString> stromspeicherFehlt() {
    if (::geteuid() != 0)
        return QStringLiteral("Die Stromspeicher der Kartenzugriffe braucht Root-Rechte (FUSE).");
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("Dieses System hat kein FUSE (/dev/fuse fehlt).");
    // It unmounts the store when the helper dies, whatever ended it.
    if (werkzeugPfad(QStringLiteral("fusermount3")).isEmpty())
        return QStringLiteral("fusermount3 fehlt; scripts/setup installiert es (fuse3).");
    if (!QFileInfo(QStringLiteral(TORVI_AUFZEICHNER)).isExecutable())
        return QStringLiteral("Das Hilfsprogramm aufzeichner fehlt; es wird mit den Tests gebaut.");
    return std::nullopt;
}

Stromspeicher::Stromspeicher()
    : ordner_(QStringLiteral("%1/torvi-strom-XXXXXX")
                  .arg(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                           ? QStringLiteral("/dev/shm")
                           : QDir::tempPath())) {
    const QDir d(ordner_.path());
    if (!ordner_.isValid() || !d.mkpath(QStringLiteral("quelle")) ||
        !d.mkpath(QStringLiteral("protokolle")) || !d.mkpath(QStringLiteral("punkt"))) {
        fehler_ = QStringLiteral("Ordner für die Stromspeicher nicht anlegbar");
        return;
    }
    helfer_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helfer_.start(
        QStringLiteral(TORVI_AUFZEICHNER),
        {d.filePath(QStringLiteral("quelle")), d.filePath(QStringLiteral("protokolle")), punkt()});
    const QDeadlineTimer frist(ANLAUF_MS);
    while (!helfer_.canReadLine() && helfer_.state() != QProcess::NotRunning && !frist.hasExpired())
        helfer_.waitForReadyRead(int(std::min<qint64>(frist.remainingTime(), 1000)));
    if (!helfer_.canReadLine() || helfer_.readLine().trimmed() != "bereit") {
        fehler_ = QStringLiteral("aufzeichner ist nicht angelaufen");
        return;
    }
    eingehaengt_ = true;
}

Stromspeicher::~Stromspeicher() {
    if (helfer_.state() == QProcess::NotRunning) return;
    // A file still in use (a loop device a failed test left) holds the mount;
    // it is then taken away lazily and the helper ends when it is let go.
    const QByteArray p = QFile::encodeName(punkt());
    if (eingehaengt_ && ::umount2(p.constData(), 0) != 0) ::umount2(p.constData(), MNT_DETACH);
    if (!helfer_.waitForFinished(ANLAUF_MS)) {
        helfer_.kill();
        helfer_.waitForFinished();
    }
}

QString Stromspeicher::punkt() const {
    return QDir(ordner_.path()).filePath(QStringLiteral("punkt"));
}

QString Stromspeicher::quelle(const QString& name) const {
    return QDir(ordner_.path()).filePath(QStringLiteral("quelle/") + name);
}

QString Stromspeicher::log(const QString& name) const {
    return QDir(ordner_.path())
        .filePath(QStringLiteral("protokolle/") + name + QStringLiteral(".strom"));
}

qint64 Stromspeicher::marke(const QString& name) const {
    return QFileInfo(log(name)).size();
}

QList<Strommeldung> Stromspeicher::lesen(const QString& name, qint64 ab) const {
    QList<Strommeldung> meldungen;
    QFile f(log(name));
    if (!f.open(QIODevice::ReadOnly) || !f.seek(ab)) return meldungen;
    for (;;) {
        Stromkopf kopf;
        if (f.read(reinterpret_cast<char*>(&kopf), sizeof kopf) != qint64(sizeof kopf)) break;
        Strommeldung m;
        m.flush = kopf.art == STROM_FLUSH;
        m.versatz = qint64(kopf.versatz);
        if (kopf.art == STROM_SCHREIBEN) {
            m.daten = f.read(qint64(kopf.laenge));
            if (m.daten.size() != qint64(kopf.laenge)) break;
        } else if (kopf.art != STROM_FLUSH) {
            break;
        }
        meldungen.append(m);
    }
    return meldungen;
}
