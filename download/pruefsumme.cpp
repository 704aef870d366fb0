#include "download/download.h"
#include "platform/plattform.h"

#include <QFile>
#include <QFileInfo>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the file in blocks of TF_BLOCK on a thread of its own, one block
// ahead, so that reading the next block overlaps hashing this one.
class Vorleser {
  public:
    explicit Vorleser(int datei) : fd(datei), faden([this] { lesen(); }) {}
    ~Vorleser() {
        {
            std::lock_guard lock(sperre);
            aufhoeren = true;
        }
        wechsel.notify_all();
        faden.join();
    }

    // The next block: its bytes and length; length 0 at the end, -1 after a read error.
    std::pair<const unsigned char*, qint64> naechster() {
        std::unique_lock lock(sperre);
        Platz& p = plaetze[gelesen % 2];
        wechsel.wait(lock, [&] { return p.voll; });
        return {p.daten.get(), p.laenge};
    }

    // The block handed out last may be overwritten now.
    void fertig() {
        {
            std::lock_guard lock(sperre);
            plaetze[gelesen % 2].voll = false;
            ++gelesen;
        }
        wechsel.notify_all();
    }

  private:
    struct Platz {
        std::unique_ptr<unsigned char[]> daten =
            std::make_unique_for_overwrite<unsigned char[]>(size_t(TF_BLOCK));
        qint64 laenge = 0;
        bool voll = false;
    };

    const int fd;
    std::mutex sperre;
    std::condition_variable wechsel;
    Platz plaetze[2];
    qint64 gelesen = 0; // blocks the hash has taken
    bool aufhoeren = false;
    std::thread faden;

    void lesen() {
        for (qint64 nummer = 0;; ++nummer) {
            Platz& p = plaetze[nummer % 2];
            {
                std::unique_lock lock(sperre);
                wechsel.wait(lock, [&] { return !p.voll || aufhoeren; });
                if (aufhoeren) return;
            }
            // Fill the whole block, so that progress and cancel come once per block.
            qint64 laenge = 0;
            while (laenge < TF_BLOCK) {
                const ssize_t n = ::read(fd, p.daten.get() + laenge, size_t(TF_BLOCK - laenge));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) laenge = -1;
                if (n <= 0) break;
                laenge += n;
            }
            {
                std::lock_guard lock(sperre);
                p.laenge = laenge;
                p.voll = true;
            }
            wechsel.notify_all();
            if (laenge < TF_BLOCK) return;
        }
    }
};

} // namespace

QString Kern::sha256(const QString& datei, Stand* stand, const QString& titel) {
    Fd f(::open(QFile::encodeName(datei).constData(), O_RDONLY | O_CLOEXEC));
    const QString nichtLesbar =
        QStringLiteral("Datei nicht lesbar: %1").arg(QFileInfo(datei).fileName());
    if (!f.offen()) throw TFFehler(nichtLesbar);
    struct stat info {};
    const qint64 gesamt = ::fstat(f.get(), &info) == 0 ? qint64(info.st_size) : 0;
    Plattform::leseVoraus(f.get());

    Sha256 digest;
    const bool melden = stand && !titel.isEmpty() && gesamt > 0;
    qint64 summe = 0;
    {
        Vorleser vorleser(f.get());
        for (;;) {
            const auto [daten, laenge] = vorleser.naechster();
            if (laenge < 0) throw TFFehler(nichtLesbar);
            if (laenge == 0) break;
            digest.dazu(reinterpret_cast<const char*>(daten), laenge);
            vorleser.fertig();
            summe += laenge;
            if (melden) {
                stand->pruefeAbbruch();
                stand->schritt(titel, {}, double(summe) * 100 / double(gesamt));
            }
            if (laenge < TF_BLOCK) break;
        }
    }
    const Sha256::Wert wert = digest.ende();
    return hex(QByteArrayView(reinterpret_cast<const char*>(wert.data()), qsizetype(wert.size())));
}
