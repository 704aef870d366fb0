// Benchmark driver: one card job from the cached compressed image to the
// proven card, with the time of each phase and the peak resident memory.
//   bank_karte DATEI DISK SHA256_ROH GROESSE_ROH
// Prints key=value lines: pruefsumme_s (checking the cached file), schreiben_s
// (write phase up to the full flush), pruefen_s (read-back and verdict),
// gesamt_s, rss_mib (peak of this process), kind_rss_mib (gunzip), ergebnis.
#include "sdcard/sdcard.h"

#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Checks the compressed file the way the cache does before a job uses it.
void dateiPruefen(const QString& datei) {
    QFile f(datei);
    if (!f.open(QIODevice::ReadOnly)) return;
    Sha256 summe;
    QByteArray stueck(TF_BLOCK, Qt::Uninitialized);
    for (qint64 n; (n = f.read(stueck.data(), stueck.size())) > 0;)
        summe.dazu(stueck.constData(), n);
    summe.ende();
}

void wert(const char* name, double sekunden) {
    std::printf("%s=%.3f\n", name, sekunden);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "bank_karte DATEI DISK SHA256_ROH GROESSE_ROH\n");
        return 2;
    }
    const QString datei = QString::fromLocal8Bit(argv[1]);
    const QString disk = QString::fromLocal8Bit(argv[2]);
    const QString sha = QString::fromLatin1(argv[3]);
    const qint64 groesse = QByteArray(argv[4]).toLongLong();

    Stand stand;
    QElapsedTimer uhr;
    uhr.start();
    std::atomic<qint64> pruefenAb = -1;
    std::atomic_bool fertig = false;
    std::thread beobachter([&] {
        while (!fertig && pruefenAb < 0) {
            if (stand.lesen().schritt == QStringLiteral("Karte wird geprüft"))
                pruefenAb = uhr.nsecsElapsed();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    QString ergebnis = QStringLiteral("OK");
    dateiPruefen(datei);
    const qint64 schreibenAb = uhr.nsecsElapsed();
    try {
        const int fd = Kern::roh(disk);
        try {
            if (const auto hinweis = Kern::schreibeImage(stand, datei, fd, sha, groesse, {}))
                ergebnis = QStringLiteral("HINWEIS ") + *hinweis;
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    } catch (const std::exception& e) {
        ergebnis = QStringLiteral("FEHLER ") + fehlerText(e);
    }
    const qint64 ende = uhr.nsecsElapsed();
    fertig = true;
    beobachter.join();

    // The read-back shows its step after its first section: one section late.
    const qint64 grenze = pruefenAb >= 0 ? qint64(pruefenAb) : ende;
    wert("pruefsumme_s", double(schreibenAb) / 1e9);
    wert("schreiben_s", double(grenze - schreibenAb) / 1e9);
    wert("pruefen_s", double(ende - grenze) / 1e9);
    wert("gesamt_s", double(ende) / 1e9);
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    wert("rss_mib", double(r.ru_maxrss) / 1024);
    getrusage(RUSAGE_CHILDREN, &r);
    wert("kind_rss_mib", double(r.ru_maxrss) / 1024);
    std::printf("ergebnis=%s\n", ergebnis.toUtf8().constData());
    return ergebnis.startsWith(QStringLiteral("FEHLER")) ? 1 : 0;
}
