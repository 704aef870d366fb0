#include "platform/linux/einhaengetabelle.h"

#include <QFile>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Ersatz {

namespace {

// Blanks, tabs and backslashes arrive as octal escapes such as \040.
QString entschluessle(const QByteArray& feld) {
    QByteArray klar;
    for (qsizetype i = 0; i < feld.size(); ++i) {
        if (feld[i] == '\\' && i + 3 < feld.size()) {
            bool ok = false;
            const int zeichen = feld.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                klar.append(char(zeichen));
                i += 3;
                continue;
            }
        }
        klar.append(feld[i]);
    }
    return QFile::decodeName(klar);
}

} // namespace

QList<Einhaengung> einhaengungen() {
    QList<Einhaengung> tabelle;
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly)) return tabelle;
    // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS…] - TYPE SOURCE SUPEROPTIONS
    for (const QByteArray& zeile : f.readAll().split('\n')) {
        const QList<QByteArray> felder = zeile.split(' ');
        const qsizetype trenner = felder.indexOf("-");
        if (felder.size() < 6 || trenner < 6 || trenner + 2 >= felder.size()) continue;
        const QList<QByteArray> nummern = felder[2].split(':');
        if (nummern.size() != 2) continue;
        Einhaengung e;
        e.roh = makedev(nummern[0].toUInt(), nummern[1].toUInt());
        e.geraet = e.roh;
        e.wurzel = entschluessle(felder[3]);
        e.ort = entschluessle(felder[4]);
        e.typ = QString::fromUtf8(felder[trenner + 1]);
        e.quelle = entschluessle(felder[trenner + 2]);
        // FUSE file systems carry an anonymous number; their source names the device.
        struct stat st;
        if (major(e.geraet) == 0 && e.quelle.startsWith(QLatin1String("/dev/")) &&
            ::stat(QFile::encodeName(e.quelle).constData(), &st) == 0 && S_ISBLK(st.st_mode))
            e.geraet = st.st_rdev;
        tabelle << e;
    }
    return tabelle;
}

std::optional<Einhaengung> einhaengungVon(dev_t geraet, const QList<Einhaengung>& tabelle) {
    for (const Einhaengung& e : tabelle)
        if (e.geraet == geraet && e.wurzel == QLatin1String("/")) return e;
    return std::nullopt;
}

bool istFuse(const Einhaengung& e) {
    return e.typ == QLatin1String("fuseblk") || e.typ.startsWith(QLatin1String("fuse."));
}

} // namespace Ersatz
