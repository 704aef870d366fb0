#include "sdcard/xzdekoder.h"

#include "platform/plattform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <lzma.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Xz {

Ring::Ring(qint64 rohr)
    : anzahl(size_t(qMax<qint64>(rohr, 0)) / STUECK + 2),
      speicher(static_cast<uint8_t*>(std::aligned_alloc(4096, anzahl * STUECK))) {
    if (!speicher) throw std::bad_alloc();
}

Ring::~Ring() {
    std::free(speicher);
}

uint8_t* Ring::naechstes() {
    naechster = (naechster + 1) % anzahl;
    return speicher + naechster * STUECK;
}

namespace {

constexpr size_t EIN = 65536; // compressed bytes read at once
// The second decoder gets this far into its block before it waits for the
// first: the card then finds that much of each block ready when it gets
// there, where one decoder alone falls behind on real data.
constexpr size_t VORLAUF = 4 << 20;
// It works in steps of this size and hands its block over between two.
constexpr size_t SCHRITT = 262144;
// Only where one decoder needs no more than this (images packed with up to
// the usual preset) does a second one run: memory counts on a small machine.
constexpr uint64_t ZWEITER_HOECHSTENS = 12 << 20;
// What the file's table of blocks may take.
constexpr uint64_t INDEX_SPEICHER = 16 << 20;

using StromWeg = std::unique_ptr<lzma_stream, void (*)(lzma_stream*)>;

// A block's decoder takes its large buffers (the dictionary) straight from
// the system and gives them back when it is done: the next block's decoder
// starts on fresh pages, so of the second decoder's dictionary only as much
// is resident as it has decoded yet. Each allocation notes its size before it.
constexpr size_t GROSS = 1 << 20;
constexpr size_t SEITE = 4096;
constexpr size_t KOPF = 16;

void* holen(void*, size_t anzahl, size_t groesse) {
    if (groesse != 0 && anzahl > (SIZE_MAX - SEITE) / groesse) return nullptr;
    const size_t n = anzahl * groesse;
    char* p = nullptr;
    if (n >= GROSS) {
        void* m =
            ::mmap(nullptr, n + SEITE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return nullptr;
        p = static_cast<char*>(m) + SEITE;
    } else {
        void* m = std::malloc(n + KOPF);
        if (!m) return nullptr;
        p = static_cast<char*>(m) + KOPF;
    }
    std::memcpy(p - sizeof n, &n, sizeof n);
    return p;
}

void zurueck(void*, void* zeiger) {
    if (!zeiger) return;
    char* p = static_cast<char*>(zeiger);
    size_t n = 0;
    std::memcpy(&n, p - sizeof n, sizeof n);
    if (n >= GROSS)
        ::munmap(p - SEITE, n + SEITE);
    else
        std::free(p - KOPF);
}

const lzma_allocator SEITENWEISE{holen, zurueck, nullptr};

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

// Decoded bytes go into the ring's current chunk, which goes to the pipe once
// it is full; false with errno when the pipe did not take it.
class Ausgabe {
  public:
    Ausgabe(int pipe, Ring& chunks) : rohr(pipe), ring(chunks), stueck(ring.naechstes()) {}

    uint8_t* frei() const { return stueck + voll; }
    size_t platz() const { return STUECK - voll; }
    // `n` bytes were put at `frei()`.
    bool dazu(size_t n) {
        voll += n;
        return voll < STUECK || raus();
    }
    bool kopiere(const uint8_t* daten, size_t n) {
        while (n > 0) {
            const size_t k = std::min(n, platz());
            std::memcpy(frei(), daten, k);
            daten += k;
            n -= k;
            if (!dazu(k)) return false;
        }
        return true;
    }
    // The last, partly filled chunk.
    bool schluss() { return voll == 0 || raus(); }

  private:
    const int rohr;
    Ring& ring;
    uint8_t* stueck;
    size_t voll = 0;

    bool raus() {
        if (!gibWeiter(rohr, stueck, voll)) return false;
        stueck = ring.naechstes();
        voll = 0;
        return true;
    }
};

// The whole file front to back with one decoder: for files in one block, and
// for any the table of blocks cannot be read from, which this then reports.
std::optional<QString> nacheinander(int datei, Ausgabe& aus) {
    lzma_stream strom = LZMA_STREAM_INIT;
    lzma_ret r = lzma_stream_decoder(&strom, UINT64_MAX, LZMA_CONCATENATED);
    if (r != LZMA_OK) return lzmaGrund(r);
    StromWeg weg(&strom, lzma_end);
    std::vector<uint8_t> ein(EIN);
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
        const size_t platz = aus.platz();
        strom.next_out = aus.frei();
        strom.avail_out = platz;
        r = lzma_code(&strom, aktion);
        if (!aus.dazu(platz - strom.avail_out)) return Plattform::fehlertext(errno);
        if (r == LZMA_STREAM_END) return std::nullopt;
        if (r != LZMA_OK) return lzmaGrund(r);
    }
}

// Where a block lies in the file, from the file's table of blocks.
struct Ort {
    uint64_t stelle = 0;
    uint64_t ungepolstert = 0; // header, data and check, without the padding
    uint64_t roh = 0;
    lzma_check pruefung = LZMA_CHECK_NONE;
};

// The blocks with data, from the tables at the end of the file's streams;
// none where that cannot be read (no plain file, damaged, no xz at all).
std::vector<Ort> bloecke(int datei) {
    struct stat st {};
    if (::fstat(datei, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    lzma_stream strom = LZMA_STREAM_INIT;
    lzma_index* index = nullptr;
    if (lzma_file_info_decoder(&strom, &index, INDEX_SPEICHER, uint64_t(st.st_size)) != LZMA_OK)
        return {};
    StromWeg weg(&strom, lzma_end);
    std::vector<uint8_t> ein(65536);
    uint64_t stelle = 0;
    for (;;) {
        if (strom.avail_in == 0) {
            const ssize_t n = ::pread(datei, ein.data(), ein.size(), off_t(stelle));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return {};
            strom.next_in = ein.data();
            strom.avail_in = size_t(n);
            stelle += uint64_t(n);
        }
        const lzma_ret r = lzma_code(&strom, LZMA_RUN);
        if (r == LZMA_STREAM_END) break;
        if (r == LZMA_SEEK_NEEDED) {
            stelle = strom.seek_pos;
            strom.avail_in = 0;
        } else if (r != LZMA_OK)
            return {};
    }
    std::vector<Ort> orte;
    lzma_index_iter it;
    lzma_index_iter_init(&it, index);
    while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_NONEMPTY_BLOCK))
        orte.push_back({it.block.compressed_file_offset, it.block.unpadded_size,
                        it.block.uncompressed_size, it.stream.flags->check});
    lzma_index_end(index, nullptr);
    return orte;
}

// One block's decoder: its state, its input, and what of the block is still
// to be read.
struct Fach {
    lzma_stream strom = LZMA_STREAM_INIT;
    lzma_block block{};
    lzma_filter filter[LZMA_FILTERS_MAX + 1]{};
    std::vector<uint8_t> ein = std::vector<uint8_t>(EIN);
    uint64_t stelle = 0;
    uint64_t rest = 0;

    Fach() = default;
    ~Fach() { lzma_end(&strom); }
    Fach(const Fach&) = delete;
    Fach& operator=(const Fach&) = delete;
};

std::optional<QString> liesGanz(int datei, uint8_t* ziel, size_t anzahl, uint64_t stelle) {
    while (anzahl > 0) {
        const ssize_t n = ::pread(datei, ziel, anzahl, off_t(stelle));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Plattform::fehlertext(errno);
        if (n == 0) return lzmaGrund(LZMA_BUF_ERROR);
        ziel += n;
        anzahl -= size_t(n);
        stelle += uint64_t(n);
    }
    return std::nullopt;
}

// Sets `f` up for the block at `ort`. Its header must agree with the table
// of blocks, and the decoder checks the data against both.
std::optional<QString> beginne(Fach& f, int datei, const Ort& ort) {
    uint8_t kopf[LZMA_BLOCK_HEADER_SIZE_MAX];
    if (auto grund = liesGanz(datei, kopf, 1, ort.stelle)) return grund;
    f.block = {};
    f.block.version = 1;
    f.block.check = ort.pruefung;
    f.block.filters = f.filter;
    f.block.header_size = lzma_block_header_size_decode(kopf[0]);
    if (kopf[0] == 0 || ort.ungepolstert < f.block.header_size) return lzmaGrund(LZMA_DATA_ERROR);
    if (auto grund = liesGanz(datei, kopf + 1, f.block.header_size - 1, ort.stelle + 1))
        return grund;
    lzma_ret r = lzma_block_header_decode(&f.block, nullptr, kopf);
    if (r != LZMA_OK) return lzmaGrund(r);
    r = lzma_block_compressed_size(&f.block, ort.ungepolstert);
    if (r == LZMA_OK && f.block.uncompressed_size != LZMA_VLI_UNKNOWN &&
        f.block.uncompressed_size != ort.roh)
        r = LZMA_DATA_ERROR;
    f.block.uncompressed_size = ort.roh;
    if (r == LZMA_OK) {
        lzma_end(&f.strom);
        f.strom = LZMA_STREAM_INIT;
        f.strom.allocator = &SEITENWEISE;
        r = lzma_block_decoder(&f.strom, &f.block);
    }
    // The decoder keeps its own copy of the filters' settings.
    for (lzma_filter* filter = f.filter; filter->id != LZMA_VLI_UNKNOWN; ++filter) {
        std::free(filter->options);
        filter->options = nullptr;
    }
    if (r != LZMA_OK) return lzmaGrund(r);
    f.stelle = ort.stelle + f.block.header_size;
    f.rest = lzma_block_total_size(&f.block) - f.block.header_size;
    f.strom.avail_in = 0;
    return std::nullopt;
}

// What one call of `weiter` did.
struct Schritt {
    size_t n = 0;
    bool ende = false;
    std::optional<QString> fehler;
};

// Decodes into `ziel` until it is full or the block has ended.
Schritt weiter(Fach& f, int datei, uint8_t* ziel, size_t platz) {
    Schritt s;
    f.strom.next_out = ziel;
    f.strom.avail_out = platz;
    while (f.strom.avail_out > 0) {
        if (f.strom.avail_in == 0 && f.rest > 0) {
            const size_t k = size_t(std::min<uint64_t>(f.rest, f.ein.size()));
            const ssize_t n = ::pread(datei, f.ein.data(), k, off_t(f.stelle));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                s.fehler = n < 0 ? Plattform::fehlertext(errno) : lzmaGrund(LZMA_BUF_ERROR);
                break;
            }
            f.strom.next_in = f.ein.data();
            f.strom.avail_in = size_t(n);
            f.stelle += uint64_t(n);
            f.rest -= uint64_t(n);
        }
        const lzma_ret r = lzma_code(&f.strom, f.rest == 0 ? LZMA_FINISH : LZMA_RUN);
        if (r == LZMA_STREAM_END) {
            s.ende = true;
            break;
        }
        if (r != LZMA_OK) {
            s.fehler = lzmaGrund(r);
            break;
        }
    }
    s.n = platz - f.strom.avail_out;
    return s;
}

// The second decoder: on a thread of its own it decodes the start of the
// block after the one going to the pipe into a buffer, then waits. Whoever
// reaches that block takes the buffer and the block's decoder over.
class Vorlauf {
  public:
    explicit Vorlauf(int datei) : quelle(datei), faden([this] { arbeite(); }) {}
    ~Vorlauf() {
        abgeben = true;
        {
            std::lock_guard lk(m);
            schluss = true;
        }
        cv.notify_all();
        faden.join();
    }
    Vorlauf(const Vorlauf&) = delete;
    Vorlauf& operator=(const Vorlauf&) = delete;

    // Starts on the block at `ort` in `f`, which is its own until `nimm`.
    void gib(Fach& f, const Ort& ort) {
        {
            std::lock_guard lk(m);
            fach = &f;
            block = ort;
            auftrag = true;
            fertig = false;
            abgeben = false;
        }
        cv.notify_all();
    }

    // Stops it after its current step. The block's decoder is then where
    // the buffer ends; the buffer stays as it is until the next `gib`.
    Schritt nimm() {
        abgeben = true;
        std::unique_lock lk(m);
        cv.wait(lk, [this] { return fertig; });
        auftrag = false;
        return std::move(ergebnis);
    }
    const uint8_t* daten() const { return puffer.data(); }

  private:
    const int quelle;
    std::vector<uint8_t> puffer = std::vector<uint8_t>(VORLAUF);
    std::mutex m;
    std::condition_variable cv;
    Fach* fach = nullptr;
    Ort block;
    bool auftrag = false;
    bool fertig = false;
    bool schluss = false;
    std::atomic_bool abgeben = false;
    Schritt ergebnis;
    std::thread faden; // last: it starts once the fields above exist

    void arbeite() {
        std::unique_lock lk(m);
        for (;;) {
            cv.wait(lk, [this] { return schluss || (auftrag && !fertig); });
            if (schluss) return;
            Fach& f = *fach;
            const Ort ort = block;
            lk.unlock();
            Schritt s;
            s.fehler = beginne(f, quelle, ort);
            while (!s.fehler && !s.ende && s.n < puffer.size() && !abgeben) {
                const Schritt t =
                    weiter(f, quelle, puffer.data() + s.n, std::min(SCHRITT, puffer.size() - s.n));
                s.n += t.n;
                s.ende = t.ende;
                s.fehler = t.fehler;
            }
            lk.lock();
            ergebnis = std::move(s);
            fertig = true;
            cv.notify_all();
        }
    }
};

// Decodes the blocks in turn into `aus`, the second decoder a block ahead.
std::optional<QString> inBloecken(int datei, const std::vector<Ort>& orte, Ausgabe& aus) {
    Fach a, b;
    Fach* meins = &a;
    Fach* frei = &b;
    if (auto grund = beginne(*meins, datei, orte[0])) return grund;
    std::optional<Vorlauf> vorlauf;
    if (orte.size() > 1 && lzma_memusage(&meins->strom) <= ZWEITER_HOECHSTENS)
        vorlauf.emplace(datei);
    for (size_t i = 0; i < orte.size(); ++i) {
        bool ende = false;
        if (i > 0 && vorlauf) {
            const Schritt vorab = vorlauf->nimm();
            if (vorab.fehler) return vorab.fehler;
            std::swap(meins, frei);
            if (!aus.kopiere(vorlauf->daten(), vorab.n)) return Plattform::fehlertext(errno);
            ende = vorab.ende;
        } else if (i > 0) {
            if (auto grund = beginne(*meins, datei, orte[i])) return grund;
        }
        if (vorlauf && i + 1 < orte.size()) vorlauf->gib(*frei, orte[i + 1]);
        while (!ende) {
            const Schritt s = weiter(*meins, datei, aus.frei(), aus.platz());
            if (!aus.dazu(s.n)) return Plattform::fehlertext(errno);
            if (s.fehler) return s.fehler;
            ende = s.ende;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> dekodiere(int datei, int rohr, Ring& ring) {
    Ausgabe aus(rohr, ring);
    const std::vector<Ort> orte = bloecke(datei);
    const auto grund = orte.empty() ? nacheinander(datei, aus) : inBloecken(datei, orte, aus);
    // What was decoded before a fault goes out too: the blocks before a
    // damaged one come whole.
    if (!aus.schluss() && !grund) return Plattform::fehlertext(errno);
    return grund;
}

} // namespace Xz
