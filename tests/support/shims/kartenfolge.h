#pragma once

#include "tests/support/programmlauf.h"
#include "tests/support/shims/vorladen.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// What the recording shim (TORVI_SHIM_AUFZEICHNUNG) saw a process do to the
// card, in order, and questions about that order.
struct Kartenfolge {
    struct Ereignis {
        char art = 0; // 'w' write, 'r' read, 'f' fsync, 'b' BLKFLSBUF
        qint64 stelle = 0;
        qint64 laenge = 0;
        bool nullen = false; // a write of zeros only
        bool ok = true;      // a write the card took
    };
    std::vector<Ereignis> ereignisse;

    static Kartenfolge lies(const QString& pfad) {
        Kartenfolge k;
        QFile datei(pfad);
        if (!datei.open(QIODevice::ReadOnly)) return k;
        for (const QByteArray& zeile : datei.readAll().split('\n')) {
            const QList<QByteArray> t = zeile.split(' ');
            if (t.value(0).size() != 1) continue;
            Ereignis e{t[0][0], t.value(1).toLongLong(), t.value(2).toLongLong(),
                       t.value(3) == "null", t.value(4) != "fehler"};
            k.ereignisse.push_back(e);
        }
        return k;
    }

    // The environment that records the card `geraet` into `protokoll`; `shim`
    // adds a fault shim behind the recording, from byte `ab` on.
    static Umgebung umgebung(const QString& geraet, const QString& protokoll,
                             const QString& shim = {}, qint64 ab = 0) {
        Umgebung u = mitShim(TORVI_SHIM_AUFZEICHNUNG + (shim.isEmpty() ? QString() : ' ' + shim),
                             geraet, ab);
        u.append({QStringLiteral("TORVI_SHIM_PROTOKOLL"), protokoll});
        return u;
    }

    static bool kopf(const Ereignis& e) { return e.art == 'w' && e.stelle < (1 << 20); }

    // Index of the first event from `ab` on that `passt`; nothing when none.
    template <typename P> std::optional<size_t> erstes(P passt, size_t ab = 0) const {
        for (size_t i = ab; i < ereignisse.size(); ++i)
            if (passt(ereignisse[i])) return i;
        return std::nullopt;
    }
    template <typename P> std::optional<size_t> letztes(P passt) const {
        for (size_t i = ereignisse.size(); i-- > 0;)
            if (passt(ereignisse[i])) return i;
        return std::nullopt;
    }
    // Whether a flush lies strictly between the events `von` and `bis`.
    bool flushZwischen(size_t von, size_t bis) const {
        for (size_t i = von + 1; i < bis && i < ereignisse.size(); ++i)
            if (ereignisse[i].art == 'f') return true;
        return false;
    }

    QString text() const {
        QStringList zeilen;
        for (const Ereignis& e : ereignisse)
            zeilen << (e.art == 'w' ? QStringLiteral("w %1 %2 %3%4")
                                          .arg(e.stelle)
                                          .arg(e.laenge)
                                          .arg(e.nullen ? "null" : "daten", e.ok ? "" : " fehler")
                       : e.art == 'r' ? QStringLiteral("r %1 %2").arg(e.stelle).arg(e.laenge)
                                      : QString(QLatin1Char(e.art)));
        return zeilen.join('\n');
    }
};
