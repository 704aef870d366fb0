#include "tests/support/strom/absturz.h"

#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

// Up to this many writes between two flushes, every subset of them is tried.
constexpr int ALLE_BIS = 5;
// Random subsets per stretch between flushes beyond that.
constexpr int ZUFAELLIGE = 24;

void wende(QByteArray& stand, const Strommeldung& m) {
    if (m.flush || m.versatz >= stand.size()) return;
    const qint64 n = std::min<qint64>(m.daten.size(), stand.size() - m.versatz);
    std::memcpy(stand.data() + m.versatz, m.daten.constData(), size_t(n));
}

// The writes between two flushes: indexes into the recording.
struct Strecke {
    int flushVorher = 0; // how many flushes came before it
    std::vector<int> schreiben;
};

std::vector<Strecke> strecken(const QList<Strommeldung>& meldungen) {
    std::vector<Strecke> alle;
    Strecke jetzt;
    for (int i = 0; i < meldungen.size(); ++i) {
        if (!meldungen[i].flush) {
            jetzt.schreiben.push_back(i);
            continue;
        }
        if (!jetzt.schreiben.empty()) alle.push_back(jetzt);
        jetzt = {jetzt.flushVorher + 1, {}};
    }
    if (!jetzt.schreiben.empty()) alle.push_back(jetzt);
    return alle;
}

// Which writes of a stretch a state keeps: one flag each.
std::vector<std::vector<bool>> auswahlen(int n, quint32 saat) {
    std::set<std::vector<bool>> gesehen;
    std::vector<std::vector<bool>> liste;
    const auto dazu = [&](const std::vector<bool>& b) {
        // Keeping all of them is the cut after the stretch's last write.
        if (std::find(b.begin(), b.end(), false) == b.end()) return;
        if (gesehen.insert(b).second) liste.push_back(b);
    };
    if (n <= ALLE_BIS) {
        for (int maske = 0; maske < (1 << n); ++maske) {
            std::vector<bool> b(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                b[size_t(i)] = (maske >> i) & 1;
            dazu(b);
        }
        return liste;
    }
    dazu(std::vector<bool>(size_t(n), false));
    for (int i = 0; i < n; ++i) {
        std::vector<bool> einerWeg(size_t(n), true);
        einerWeg[size_t(i)] = false;
        dazu(einerWeg);
        std::vector<bool> nurEiner(size_t(n), false);
        nurEiner[size_t(i)] = true;
        dazu(nurEiner);
    }
    QRandomGenerator zufall(saat);
    for (int k = 0; k < ZUFAELLIGE; ++k) {
        std::vector<bool> b(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            b[size_t(i)] = zufall.bounded(2) == 1;
        dazu(b);
    }
    return liste;
}

QString nummern(const std::vector<int>& indexe) {
    QStringList teile;
    for (int i : indexe)
        teile << QString::number(i);
    return teile.join(QLatin1Char(','));
}

} // namespace

int schnitte(const QByteArray& start, const QList<Strommeldung>& meldungen,
             const Zustandspruefung& pruefe) {
    QByteArray stand = start;
    int anzahl = 0;
    for (int i = 0; i < meldungen.size(); ++i) {
        if (meldungen[i].flush) continue;
        wende(stand, meldungen[i]);
        pruefe(stand, QStringLiteral("Schnitt nach Meldung %1").arg(i));
        ++anzahl;
    }
    return anzahl;
}

int verluste(const QByteArray& start, const QList<Strommeldung>& meldungen, quint32 saat,
             const Zustandspruefung& pruefe) {
    QByteArray basis = start;
    int anzahl = 0;
    for (const Strecke& s : strecken(meldungen)) {
        const int n = int(s.schreiben.size());
        for (const std::vector<bool>& behalten : auswahlen(n, saat + quint32(s.flushVorher))) {
            QByteArray stand = basis;
            std::vector<int> weg;
            for (int i = 0; i < n; ++i) {
                if (behalten[size_t(i)])
                    wende(stand, meldungen[s.schreiben[size_t(i)]]);
                else
                    weg.push_back(s.schreiben[size_t(i)]);
            }
            pruefe(stand, QStringLiteral("nach Flush %1 verloren: Meldungen %2")
                              .arg(s.flushVorher)
                              .arg(nummern(weg)));
            ++anzahl;
        }
        for (int i : s.schreiben)
            wende(basis, meldungen[i]);
    }
    return anzahl;
}

QByteArray endstand(const QByteArray& start, const QList<Strommeldung>& meldungen) {
    QByteArray stand = start;
    for (const Strommeldung& m : meldungen)
        wende(stand, m);
    return stand;
}
