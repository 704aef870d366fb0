#include "core/blockschlange.h"
#include "download/download.h"
#include "platform/plattform.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One block read ahead: its buffer and how much of it holds data.
struct Gelesen {
    Block block;
    qint64 laenge = 0;
};

// Fills whole blocks of TF_BLOCK, so that progress and cancel come once per
// block; -1 after a read error.
qint64 fuellen(int fd, char* puffer) {
    qint64 laenge = 0;
    while (laenge < TF_BLOCK) {
        const ssize_t n = ::read(fd, puffer + laenge, size_t(TF_BLOCK - laenge));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        laenge += n;
    }
    return laenge;
}

// Reads the file on a thread of its own, one block ahead of the hash, so
// that reading the next block overlaps hashing this one. A short block is
// the last; a read error stops the queue with `nichtLesbar`.
void vorlesen(const Halt& halt, int fd, Blocklager& lager, Blockschlange<Gelesen>& schlange,
              const QString& nichtLesbar) {
    for (;;) {
        Block block = lager.nimm(halt);
        if (!block) return;
        const qint64 laenge = fuellen(fd, block.daten());
        if (laenge < 0) {
            schlange.stoppen(std::make_exception_ptr(TFFehler(nichtLesbar)));
            return;
        }
        if (laenge > 0 && !schlange.rein({std::move(block), laenge}, halt)) return;
        if (laenge < TF_BLOCK) {
            schlange.schliessen();
            return;
        }
    }
}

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
        // Two buffers: one being hashed, one being read.
        Blocklager lager(2, size_t(TF_BLOCK));
        Blockschlange<Gelesen> schlange(2);
        // Declared last, so it ends (and is joined) before the queue goes.
        const Faden leser([&, fd = f.get()](const Halt& halt) {
            vorlesen(halt, fd, lager, schlange, nichtLesbar);
        });
        while (const std::optional<Gelesen> teil = schlange.raus()) {
            digest.dazu(teil->block.daten(), teil->laenge);
            summe += teil->laenge;
            if (melden) {
                stand->pruefeAbbruch();
                stand->schritt(titel, {}, double(summe) * 100 / double(gesamt));
            }
        }
        schlange.pruefe();
    }
    const Sha256::Wert wert = digest.ende();
    return hex(QByteArrayView(reinterpret_cast<const char*>(wert.data()), qsizetype(wert.size())));
}
