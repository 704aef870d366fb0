#include "platform/plattform.h"
#include "sdcard/sdcard.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <lzma.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr size_t STUECK_AUS = 262144;  // decoded bytes handed to the pipe at once
constexpr size_t STUECK_EIN = 1048576; // compressed bytes read at once
constexpr qint64 ROHR = 1048576;       // what the pipe should hold
// Real data decodes slower than a fast card writes. An image packed in
// several blocks (xz -T) is decoded on two threads where both fit into
// this much memory; larger blocks are decoded on one.
constexpr uint32_t DECODER_FAEDEN = 2;
constexpr uint64_t DECODER_SPEICHER = 16 << 20;

// The decoder's output chunks. The pipe takes a chunk's pages rather than a
// copy (a copy costs the decoder, which sets the pace of the whole write, a
// tenth of its speed), and holds them until the reader has read them. So a
// chunk is filled again only after more than a full pipe of later chunks
// went in: by then the pipe cannot hold any of it any more.
class Ring {
  public:
    explicit Ring(qint64 rohr)
        : anzahl(size_t(qMax<qint64>(rohr, 0)) / STUECK_AUS + 2),
          speicher(static_cast<uint8_t*>(std::aligned_alloc(4096, anzahl * STUECK_AUS))) {
        if (!speicher) throw std::bad_alloc();
    }
    ~Ring() { std::free(speicher); }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    uint8_t* naechstes() {
        naechster = (naechster + 1) % anzahl;
        return speicher + naechster * STUECK_AUS;
    }

  private:
    const size_t anzahl;
    uint8_t* const speicher;
    size_t naechster = 0;
};

QString lzmaGrund(lzma_ret r) {
    switch (r) {
    case LZMA_MEM_ERROR:
        return QStringLiteral("zu wenig Arbeitsspeicher");
    case LZMA_MEMLIMIT_ERROR:
        return QStringLiteral("Speichergrenze überschritten");
    case LZMA_FORMAT_ERROR:
        return QStringLiteral("keine xz-Datei");
    case LZMA_OPTIONS_ERROR:
        return QStringLiteral("nicht unterstützte Kompressionsoptionen");
    case LZMA_DATA_ERROR:
        return QStringLiteral("Daten beschädigt");
    case LZMA_BUF_ERROR:
        return QStringLiteral("Datei endet mitten im Datenstrom");
    default:
        return QStringLiteral("Fehler %1 des Decoders").arg(int(r));
    }
}

// Hands a whole chunk to the pipe; false with errno when the reader is gone or it failed.
bool gibWeiter(int fd, const uint8_t* daten, size_t anzahl) {
    while (anzahl > 0) {
        const qint64 n =
            Plattform::inPipe(fd, reinterpret_cast<const char*>(daten), qint64(anzahl));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        daten += n;
        anzahl -= size_t(n);
    }
    return true;
}

// Decodes the whole file into the pipe; the reason it stopped early, if it did.
std::optional<QString> dekodiere(int datei, int rohr, Ring& ring) {
    lzma_stream strom = LZMA_STREAM_INIT;
    lzma_mt mt{};
    mt.flags = LZMA_CONCATENATED;
    mt.threads = DECODER_FAEDEN;
    mt.memlimit_threading = DECODER_SPEICHER;
    mt.memlimit_stop = UINT64_MAX;
    lzma_ret r = lzma_stream_decoder_mt(&strom, &mt);
    if (r != LZMA_OK) return lzmaGrund(r);
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> aufraeumen(&strom, lzma_end);

    std::vector<uint8_t> ein(STUECK_EIN);
    uint8_t* aus = ring.naechstes();
    strom.next_out = aus;
    strom.avail_out = STUECK_AUS;
    lzma_action aktion = LZMA_RUN;
    for (;;) {
        if (strom.avail_in == 0 && aktion == LZMA_RUN) {
            const ssize_t n = ::read(datei, ein.data(), ein.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Plattform::fehlertext(errno);
            if (n == 0) aktion = LZMA_FINISH;
            strom.next_in = ein.data();
            strom.avail_in = size_t(n);
        }
        r = lzma_code(&strom, aktion);
        const size_t fertig = STUECK_AUS - strom.avail_out;
        // At the end, and before a fault, what was decoded goes out too: the
        // blocks before a damaged one come whole.
        if ((strom.avail_out == 0 || r != LZMA_OK) && fertig > 0) {
            if (!gibWeiter(rohr, aus, fertig)) return Plattform::fehlertext(errno);
            aus = ring.naechstes();
            strom.next_out = aus;
            strom.avail_out = STUECK_AUS;
        }
        if (r == LZMA_STREAM_END) return std::nullopt;
        if (r != LZMA_OK) return lzmaGrund(r);
    }
}

// A reader that gives up early closes the pipe under the decoder. The
// broken-pipe signal of its next write goes to the decoder's own thread,
// which holds it back, so the write just fails; the process's handling of
// the signal stays as its entry set it.
void haltePipeSignal() {
    sigset_t menge;
    sigemptyset(&menge);
    sigaddset(&menge, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &menge, nullptr);
}

Kern::Strom xzStrom(int quelle, int rohr[2], qint64 rohrHaelt, double wartezeit) {
    // Outlives this call when the decoder is still busy after the wait in `ende`.
    auto fertig = std::make_shared<std::binary_semaphore>(0);
    // Freed only when the reader is done too: until then the pipe may hold its pages.
    std::shared_ptr<Ring> ring;
    try {
        ring = std::make_shared<Ring>(rohrHaelt);
    } catch (...) {
        ::close(quelle);
        ::close(rohr[0]);
        ::close(rohr[1]);
        throw;
    }
    std::thread([quelle, schreiben = rohr[1], fertig, ring] {
        haltePipeSignal();
        if (const auto grund = dekodiere(quelle, schreiben, *ring))
            Kern::protokollDatei(QStringLiteral("Entpacken (xz) abgebrochen: ") + *grund);
        ::close(quelle);
        ::close(schreiben);
        fertig->release();
    }).detach();

    const int lesen = rohr[0];
    auto erledigt = std::make_shared<std::atomic_bool>(false);
    return {lesen, [lesen, fertig, erledigt, ring, wartezeit] {
                if (erledigt->exchange(true)) return;
                ::close(lesen);
                fertig->try_acquire_for(std::chrono::duration<double>(wartezeit));
            }};
}

Kern::Strom gunzipStrom(const Fd& quelle, int rohr[2]) {
    Kindprozess::Optionen optionen;
    optionen.ausgabe = {Kindprozess::Anschluss::Fd, rohr[1]};
    optionen.eingabe = quelle.get();
    std::shared_ptr<Kindprozess> gunzip;
    try {
        gunzip = std::make_shared<Kindprozess>(Plattform::gunzip(),
                                               QStringList{QStringLiteral("-c")}, optionen);
    } catch (...) {
        ::close(rohr[0]);
        ::close(rohr[1]);
        throw;
    }
    // Only gunzip may hold the writing end, so its exit ends the stream.
    ::close(rohr[1]);
    const int lesen = rohr[0];
    auto erledigt = std::make_shared<std::atomic_bool>(false);
    return {lesen, [lesen, gunzip, erledigt] {
                if (erledigt->exchange(true)) return;
                if (gunzip->laeuft()) gunzip->beenden();
                gunzip->warte();
                ::close(lesen);
            }};
}

} // namespace

Kern::Strom Kern::entpackStrom(const QString& datei, const Takt& takt) {
    return entpackStrom(Fd(::open(QFile::encodeName(datei).constData(), O_RDONLY | O_CLOEXEC)),
                        datei, takt);
}

Kern::Strom Kern::entpackStrom(Fd datei, const QString& name, const Takt& takt) {
    if (!datei.offen()) throw TFFehler(QStringLiteral("Image nicht lesbar."));
    int rohr[2];
    if (!Plattform::pipe(rohr)) throw std::system_error(errno, std::generic_category());
    // Room for the producer to go on while the reader adds a piece to the checksums.
    const qint64 rohrHaelt = Plattform::pipeGroesse(rohr[1], ROHR);
    if (QFileInfo(name).suffix().toLower() == QStringLiteral("xz"))
        return xzStrom(datei.abgeben(), rohr, rohrHaelt, takt.entpackerEnde);
    // gunzip reads its own copy of the descriptor; this one closes here.
    return gunzipStrom(datei, rohr);
}
