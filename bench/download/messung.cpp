// Download and hashing speed against the usual tools, measured in one run and
// printed as ratios. Run by hand: bench_download [folder for the test files].

#include "download/download.h"
#include "tests/support/nginx/nginx.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr qint64 MIB = 1048576;
constexpr qint64 GROSS = 1024 * MIB;  // the ranged download
constexpr qint64 EINZELN = 128 * MIB; // a throttled single stream
constexpr qint64 HASH = 2048 * MIB;   // hashing from page cache
constexpr qint64 BREMSE = 16 * MIB;   // limit_rate per connection
const QByteArray NIE_GETEILT = "TORVIFLASH_TEILE_AB=9223372036854775807";

struct Lauf {
    double sekunden = 0;
    long spitzeKiB = 0;
    int code = -1;
};

// Runs a program and measures its wall time and peak memory.
Lauf miss(const QStringList& befehl, const QList<QByteArray>& zusatz = {}) {
    QList<QByteArray> args;
    for (const QString& a : befehl)
        args << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e)
        env << QByteArray(*e);
    env << zusatz;
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    QElapsedTimer uhr;
    uhr.start();
    pid_t pid = 0;
    Lauf lauf;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return lauf;
    int status = 0;
    rusage nutzung{};
    wait4(pid, &status, 0, &nutzung);
    lauf.sekunden = double(uhr.nsecsElapsed()) / 1e9;
    lauf.spitzeKiB = nutzung.ru_maxrss;
    lauf.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return lauf;
}

// The faster of three runs; the disk's pace varies from run to run.
Lauf besterVonDrei(const QStringList& befehl, const QString& ziel,
                   const QList<QByteArray>& zusatz = {}) {
    Lauf bester;
    bester.sekunden = 1e9;
    for (int i = 0; i < 3; ++i) {
        const Lauf l = miss(befehl, zusatz);
        if (!ziel.isEmpty()) QFile::remove(ziel);
        if (l.sekunden < bester.sekunden) bester = l;
        if (l.code != 0) bester.code = l.code;
    }
    return bester;
}

void fuelle(const QString& pfad, qint64 groesse) {
    QFile f(pfad);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(8 * MIB, Qt::Uninitialized);
    QRandomGenerator gen(1);
    for (qint64 geschrieben = 0; geschrieben < groesse; geschrieben += block.size()) {
        gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        f.write(block.constData(), std::min<qint64>(block.size(), groesse - geschrieben));
    }
}

double mbs(qint64 bytes, double sekunden) {
    return double(bytes) / double(MIB) / sekunden;
}

// The child: one Kern::abrufen, as a job would run it.
int abrufen(const QStringList& a) {
    Stand stand;
    try {
        Kern::abrufen(stand, a[2], a[3], a[4].toLongLong(), QStringLiteral("Messung"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(fehlerText(e)));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = QCoreApplication::arguments();
    if (a.size() == 5 && a[1] == QLatin1String("--abrufen")) return abrufen(a);

    QTemporaryDir tmp(a.size() > 1 ? a[1] + QStringLiteral("/messung-XXXXXX") : QString());
    const QString www = tmp.filePath(QStringLiteral("www"));
    QDir().mkpath(www);
    std::printf("Testdateien in %s …\n", qPrintable(tmp.path()));
    std::fflush(stdout);
    fuelle(www + QStringLiteral("/gross.bin"), GROSS);
    fuelle(www + QStringLiteral("/einzeln.bin"), EINZELN);
    fuelle(tmp.filePath(QStringLiteral("hash.bin")), HASH);
    const QString ich = QCoreApplication::applicationFilePath();
    const QString ziel = tmp.filePath(QStringLiteral("ziel.bin"));

    // Ranged download from a server that limits every connection.
    {
        Nginx nginx({www, false, BREMSE});
        if (!nginx.fehler().isEmpty()) {
            std::printf("nginx: %s\n", qPrintable(nginx.fehler()));
            return 1;
        }
        const QString url = nginx.basis() + QStringLiteral("gross.bin");
        const Lauf wir = miss({ich, "--abrufen", url, ziel, QString::number(GROSS)});
        const int verbindungen = nginx.verbindungen();
        QFile::remove(ziel);
        const Lauf aria = miss({"aria2c", "-q", "-x8", "-s8", "-k1M", "--file-allocation=none",
                                "--allow-overwrite=true", "-d", tmp.path(), "-o", "ziel.bin", url});
        QFile::remove(ziel);
        const QString urlEinzeln = nginx.basis() + QStringLiteral("einzeln.bin");
        const Lauf einzeln =
            miss({ich, "--abrufen", urlEinzeln, ziel, QString::number(EINZELN)}, {NIE_GETEILT});
        QFile::remove(ziel);
        const double w = mbs(GROSS, wir.sekunden), r = mbs(GROSS, aria.sekunden),
                     e = mbs(EINZELN, einzeln.sekunden);
        std::printf("Geteilt, 1 GiB, limit_rate %lld MiB/s je Verbindung:\n", BREMSE / MIB);
        std::printf("  wir %.0f MB/s (Code %d), aria2c -x8 -s8 %.0f MB/s (Code %d), "
                    "eigener Einzelstrom %.0f MB/s (Code %d)\n",
                    w, wir.code, r, aria.code, e, einzeln.code);
        std::printf("  Verhältnis zu aria2c: %.2f (Ziel >= 0,9)\n", w / r);
        std::printf("  Verhältnis zum Einzelstrom: %.2f (Ziel >= 6)\n", w / e);
        std::printf("  Verbindungen laut nginx: %d\n", verbindungen);
        std::printf("  Spitzenspeicher: %.1f MiB (Ziel < 64)\n", double(wir.spitzeKiB) / 1024);
    }

    // Unthrottled single stream: the whole file as one response.
    {
        Nginx nginx({www, false, 0});
        const QString url = nginx.basis() + QStringLiteral("gross.bin");
        const Lauf wir = besterVonDrei({ich, "--abrufen", url, ziel, "0"}, ziel, {NIE_GETEILT});
        const Lauf curl = besterVonDrei({"curl", "-s", "-o", ziel, url}, ziel);
        const double w = mbs(GROSS, wir.sekunden), c = mbs(GROSS, curl.sekunden);
        std::printf("Einzelstrom ungebremst, 1 GiB (bester von drei Läufen):\n");
        std::printf("  wir %.0f MB/s (Code %d), curl -o %.0f MB/s (Code %d)\n", w, wir.code, c,
                    curl.code);
        std::printf("  Verhältnis zu curl: %.2f (Ziel >= 0,9)\n", w / c);
    }

    // SHA-256 of a file in the page cache.
    {
        const QString pfad = tmp.filePath(QStringLiteral("hash.bin"));
        Kern::sha256(pfad); // into the page cache
        double wir = 1e9;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer uhr;
            uhr.start();
            Kern::sha256(pfad);
            wir = std::min(wir, double(uhr.nsecsElapsed()) / 1e9);
        }
        const Lauf openssl =
            besterVonDrei({"openssl", "dgst", "-sha256", "-out", "/dev/null", pfad}, {});
        std::printf("SHA-256, 2 GiB aus dem Seitencache (bester von drei Läufen):\n");
        std::printf("  wir %.2f s, openssl dgst %.2f s\n", wir, openssl.sekunden);
        std::printf("  Zeitverhältnis: %.2f (Ziel <= 0,85)\n", wir / openssl.sekunden);
    }
    return 0;
}
