/*
 * Decodes gzip data from one descriptor to another, member by member, through one input and one
 * output buffer. lauf checks the signature ahead of each member, then glied feeds inflate until
 * that member ends; the zlib state carries unread input over to the next. When the data turns out
 * corrupt or cut short, the bytes decoded so far are written before the error is thrown.
 */
#include "platform/linux/gzipstrom.h"
#include "core/fehler.h"
#include "platform/linux/start.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace Ersatz {

namespace {

// Large pieces on both sides: the reader of the output is usually a pipe, and
// every write into it costs a wake-up on the other end.
constexpr size_t STUECK = size_t(1) << 20;

class Entpacker {
  public:
    Entpacker(const QString& datei, int eingang, int ausgang)
        : name(datei), quelle(eingang), ziel(ausgang), ein(STUECK), aus(STUECK) {
        // Adding 16 to MAX_WBITS makes zlib expect the gzip header and trailer and verify the
        // trailer's checksum and length.
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
            throw TFFehler(QStringLiteral("gunzip: zu wenig Arbeitsspeicher."));
    }
    ~Entpacker() { inflateEnd(&z); }
    // A copy would run inflateEnd a second time on the same zlib state and point into the other
    // object's buffers.
    Entpacker(const Entpacker&) = delete;
    Entpacker& operator=(const Entpacker&) = delete;

    int lauf() {
        int glieder = 0;
        for (;;) {
            // A member starts here: it must open with the gzip signature.
            if (!mindestens(2)) {
                // No bytes left after at least one member is the regular end. A single leftover
                // byte cannot be a signature and counts as appended data.
                if (z.avail_in == 0 && glieder > 0) return 0;
                if (glieder == 0) fehler(QStringLiteral("ist keine gzip-Datei"));
                return rest();
            }
            if (z.next_in[0] != 0x1f || z.next_in[1] != 0x8b) {
                if (glieder == 0) fehler(QStringLiteral("ist keine gzip-Datei"));
                return rest();
            }
            glied();
            ++glieder;
            // Resets the decoder but leaves next_in and avail_in alone, so bytes of the next
            // member that were already read are not lost.
            inflateReset(&z);
        }
    }

  private:
    // Decodes one member and writes what it holds.
    void glied() {
        for (;;) {
            // Reads only when the input is used up, since nachlesen overwrites the buffer from its
            // start.
            const bool amEnde = z.avail_in == 0 && !nachlesen();
            // Output goes behind what is already held: with voll at 300, decoding continues at
            // index 300. There is always room, because a full buffer is emptied at the end of each
            // round.
            z.next_out = aus.data() + voll;
            z.avail_out = uInt(aus.size() - voll);
            const int r = inflate(&z, Z_NO_FLUSH);
            voll = aus.size() - z.avail_out;
            if (r == Z_STREAM_END) {
                gibAus();
                return;
            }
            // Without new input, inflate may still hold output; only no progress at all is the end.
            if (r == Z_BUF_ERROR && amEnde) {
                gibAus();
                fehler(QStringLiteral("endet unerwartet"));
            }
            if (r == Z_DATA_ERROR || r == Z_NEED_DICT) {
                gibAus();
                fehler(QStringLiteral("ist beschädigt (%1)")
                           .arg(QString::fromLatin1(z.msg ? z.msg : "ungültige Daten")));
            }
            if (r == Z_MEM_ERROR) fehler(QStringLiteral("braucht mehr Arbeitsspeicher"));
            if (voll == aus.size()) gibAus();
        }
    }

    // Bytes after the last member: gunzip warns and keeps what it decoded.
    int rest() {
        meldung(QStringLiteral("gunzip: %1: Angehängte Daten nach dem Ende wurden übergangen.")
                    .arg(name));
        return 2;
    }

    // Makes at least `anzahl` input bytes available, unless the input ends first.
    bool mindestens(size_t anzahl) {
        while (z.avail_in < anzahl) {
            // Moves the unread rest to the front, so a signature split across two reads lies in
            // one piece: with 1 byte left, the next read goes to index 1.
            if (z.avail_in > 0) std::memmove(ein.data(), z.next_in, z.avail_in);
            z.next_in = ein.data();
            const ssize_t n = lies(ein.data() + z.avail_in, ein.size() - z.avail_in);
            if (n == 0) return false;
            z.avail_in += uInt(n);
        }
        return true;
    }

    bool nachlesen() {
        const ssize_t n = lies(ein.data(), ein.size());
        z.next_in = ein.data();
        // n is 0 at the end of the input and never negative, since lies throws on errors.
        z.avail_in = uInt(n);
        return n > 0;
    }

    ssize_t lies(Bytef* wohin, size_t anzahl) {
        for (;;) {
            const ssize_t n = ::read(quelle, wohin, anzahl);
            if (n >= 0) return n;
            if (errno != EINTR)
                fehler(QStringLiteral("lässt sich nicht lesen (%1)").arg(grund(errno)));
        }
    }

    void gibAus() {
        const Bytef* p = aus.data();
        size_t offen = voll;
        while (offen > 0) {
            // A pipe may take only part of the data, so the loop goes on with the rest. A write of
            // 0 bytes sets no errno and is reported as a full device.
            const ssize_t n = ::write(ziel, p, offen);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw TFFehler(
                    QStringLiteral("gunzip: Die Ausgabe lässt sich nicht schreiben (%1).")
                        .arg(grund(n < 0 ? errno : ENOSPC)));
            p += n;
            offen -= size_t(n);
        }
        voll = 0;
    }

    [[noreturn]] void fehler(const QString& was) const {
        throw TFFehler(QStringLiteral("gunzip: %1 %2.").arg(name, was));
    }

    const QString name;
    const int quelle;
    const int ziel;
    std::vector<Bytef> ein;
    std::vector<Bytef> aus;
    size_t voll = 0;
    z_stream z{};
};

} // namespace

int entpackeGzip(const QString& quelle, int ziel) {
    const int fd = ::open(QFile::encodeName(quelle).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw TFFehler(
            QStringLiteral("gunzip: %1 lässt sich nicht öffnen (%2).").arg(quelle, grund(errno)));
    // Closes the descriptor on every way out, also when lauf throws.
    struct Schliessen {
        int fd;
        ~Schliessen() { ::close(fd); }
    } schliessen{fd};
    return Entpacker(quelle, fd, ziel).lauf();
}

int entpackeGzip(int eingang, int ziel) {
    // The descriptor stays open for the caller, and messages name the input "-".
    return Entpacker(QStringLiteral("-"), eingang, ziel).lauf();
}

} // namespace Ersatz
