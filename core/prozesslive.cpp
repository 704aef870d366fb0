#include "core/core.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

using Uhr = std::chrono::steady_clock;

// No tool writes lines this long; longer ones go on in pieces.
constexpr qsizetype ZEILE_HOECHSTENS = 65536;

// Output collected while the child runs; `rest` is the unfinished last line.
struct Mitschrift {
    std::mutex sperre;
    QString text;
    QString rest;
};

// Each CR and each LF ends a piece of its own, so CR LF leaves an empty piece.
QStringList zerlege(Mitschrift& m, const QString& neu) {
    std::lock_guard lock(m.sperre);
    // Only the lines go on beyond TF_AUSGABE; the collected text stops growing.
    if (m.text.size() < TF_AUSGABE) m.text += neu;
    m.rest += neu;
    static const QRegularExpression trenner(QStringLiteral("[\r\n]"));
    QStringList stuecke = m.rest.split(trenner);
    m.rest = stuecke.takeLast();
    // A line that never ends is passed on in pieces rather than kept whole.
    if (m.rest.size() >= ZEILE_HOECHSTENS) stuecke.append(std::exchange(m.rest, QString()));
    return stuecke;
}

} // namespace

Kern::LiveErgebnis Kern::prozessLive(const QString& programm, const QStringList& argumente,
                                     double zeitgrenze, Stand& stand,
                                     const std::function<void(const QString&)>& zeile,
                                     const Takt& takt) {
    Kindprozess::Optionen optionen;
    optionen.ausgabe.art = Kindprozess::Anschluss::Rohr;
    optionen.fehler.art = Kindprozess::Anschluss::WieAusgabe;
    // A tool finds the files that lie next to it.
    optionen.arbeitsordner = QFileInfo(programm).absolutePath();
    optionen.eigeneGruppe = true;
    Kindprozess kind(programm, argumente, optionen);
    const int rohr = kind.ausgabe();

    Mitschrift mitschrift;
    QStringDecoder dekoder(QStringDecoder::Utf8);
    std::atomic<bool> aufhoeren = false;

    std::thread leser([&] {
        char puffer[65536];
        while (!aufhoeren) {
            pollfd p{rohr, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(rohr, puffer, sizeof puffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            const QString neu = dekoder.decode(QByteArrayView(puffer, n));
            for (const QString& stueck : zerlege(mitschrift, neu))
                // Only blanks and tabs make a piece empty, not \f, \v or U+00A0.
                if (!ohneRand(stueck).isEmpty()) zeile(stueck);
        }
    });

    const auto frist = Uhr::now() + std::chrono::duration<double>(zeitgrenze);
    std::optional<int> status;
    while (!status && kind.laeuft()) {
        // A tool that ignores the request to end is killed after the grace period.
        if (stand.abbruch() || Uhr::now() >= frist)
            status = kind.stoppe(takt.nachfrist);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!status) status = kind.warte();
    aufhoeren = true;
    leser.join();

    // What is still in the pipe belongs to the output but is not split into lines.
    // A grandchild may keep the pipe open, so the end is awaited only briefly.
    QByteArray rest;
    const auto restFrist = Uhr::now() + std::chrono::duration_cast<Uhr::duration>(
                                            std::chrono::duration<double>(takt.ausgabeNachlauf));
    char puffer[65536];
    while (Uhr::now() < restFrist) {
        pollfd p{rohr, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(rohr, puffer, sizeof puffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (rest.size() < TF_AUSGABE) rest.append(puffer, n);
    }
    mitschrift.text += dekoder.decode(rest);

    if (Uhr::now() >= frist)
        throw TFFehler(QStringLiteral("%1 hat nach %2 Minuten nicht fertig gemeldet.")
                           .arg(QFileInfo(programm).fileName())
                           .arg(qint64(zeitgrenze / 60)));
    return {*status, mitschrift.text};
}
