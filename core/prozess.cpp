#include "core/core.h"

#include <QFileInfo>
#include <chrono>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

using Uhr = std::chrono::steady_clock;

// Reads whatever a pipe has now; false once it reached its end or failed.
// Beyond TF_AUSGABE bytes the output is read and dropped: a program (or a
// board behind adb) that never stops talking must not fill the memory.
bool leseVerfuegbar(int fd, QByteArray& ziel) {
    char puffer[65536];
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n > 0) {
        ziel.append(puffer,
                    std::min<qsizetype>(n, std::max<qsizetype>(TF_AUSGABE - ziel.size(), 0)));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// One run; with a `stand`, its cancel stops the program and throws "Abgebrochen.".
Kern::RohErgebnis lauf(const QString& programm, const QStringList& argumente, double zeitgrenze,
                       bool ohneAusgabe, const Takt& takt, const Stand* stand) {
    Kindprozess::Optionen optionen;
    optionen.eigeneGruppe = true;
    if (!ohneAusgabe) {
        optionen.ausgabe.art = Kindprozess::Anschluss::Rohr;
        optionen.fehler.art = Kindprozess::Anschluss::Rohr;
    }
    Kindprozess kind(programm, argumente, optionen);

    Kern::RohErgebnis ergebnis;
    int offen[2] = {kind.ausgabe(), kind.fehler()};
    QByteArray* puffer[2] = {&ergebnis.aus, &ergebnis.fehler};

    const auto frist = Uhr::now() + std::chrono::duration<double>(zeitgrenze);
    const auto nachlauf = std::chrono::duration_cast<Uhr::duration>(
        std::chrono::duration<double>(takt.ausgabeNachlauf));
    std::optional<Uhr::time_point> leseFrist; // readers get a little longer than the child

    for (;;) {
        if (!leseFrist && !kind.laeuft()) leseFrist = Uhr::now() + nachlauf;
        if (!leseFrist && stand && stand->abbruch()) {
            // A tool deaf to the request is killed with its group after the grace period.
            kind.stoppe(takt.nachfrist);
            stand->pruefeAbbruch();
        }
        if (!leseFrist && Uhr::now() >= frist) {
            kind.stoppe(takt.nachfrist);
            throw TFFehler(QStringLiteral("%1 hat nach %2 s nicht geantwortet.")
                               .arg(QFileInfo(programm).fileName())
                               .arg(qint64(zeitgrenze)));
        }
        if (leseFrist && (Uhr::now() >= *leseFrist || (offen[0] < 0 && offen[1] < 0))) break;

        pollfd warten[2];
        int anzahl = 0;
        for (int i = 0; i < 2; ++i)
            if (offen[i] >= 0) warten[anzahl++] = {offen[i], POLLIN, 0};
        if (anzahl == 0) {
            // Both streams ended, so the child is exiting: a long nap here
            // would add to every tool run.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (::poll(warten, nfds_t(anzahl), 50) <= 0) continue;
        for (int k = 0; k < anzahl; ++k) {
            if (!(warten[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int i = warten[k].fd == offen[0] ? 0 : 1;
            if (!leseVerfuegbar(offen[i], *puffer[i])) offen[i] = -1;
        }
    }
    ergebnis.code = kind.warte();
    // A stream whose end never came (a grandchild holds it) contributes nothing.
    if (offen[0] >= 0) ergebnis.aus.clear();
    if (offen[1] >= 0) ergebnis.fehler.clear();
    return ergebnis;
}

Kern::ProzessErgebnis alsText(const Kern::RohErgebnis& roh) {
    return {roh.code, QString::fromUtf8(roh.aus), QString::fromUtf8(roh.fehler)};
}

} // namespace

Kern::RohErgebnis Kern::prozessRoh(const QString& programm, const QStringList& argumente,
                                   double zeitgrenze, bool ohneAusgabe, const Takt& takt) {
    return lauf(programm, argumente, zeitgrenze, ohneAusgabe, takt, nullptr);
}

Kern::ProzessErgebnis Kern::prozess(const QString& programm, const QStringList& argumente,
                                    double zeitgrenze, bool ohneAusgabe, const Takt& takt) {
    return alsText(lauf(programm, argumente, zeitgrenze, ohneAusgabe, takt, nullptr));
}

Kern::ProzessErgebnis Kern::prozess(const QString& programm, const QStringList& argumente,
                                    double zeitgrenze, const Stand& stand, const Takt& takt) {
    return alsText(lauf(programm, argumente, zeitgrenze, false, takt, &stand));
}
