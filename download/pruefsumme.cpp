#include "core/kern.h"

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Digest() { EVP_MD_CTX_free(ctx); }
};

struct Datei {
    int fd;
    ~Datei() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

QString Kern::sha256(const QString& datei, Stand* stand, const QString& titel) {
    Datei f{::open(QFile::encodeName(datei).constData(), O_RDONLY | O_CLOEXEC)};
    const QString nichtLesbar =
        QStringLiteral("Datei nicht lesbar: %1").arg(QFileInfo(datei).fileName());
    if (f.fd < 0) throw TFFehler(nichtLesbar);
    struct stat info {};
    const qint64 gesamt = ::fstat(f.fd, &info) == 0 ? qint64(info.st_size) : 0;
    ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    Digest digest;
    if (!digest.ctx || EVP_DigestInit_ex(digest.ctx, EVP_sha256(), nullptr) != 1)
        throw TFFehler(nichtLesbar);
    const auto puffer = std::make_unique_for_overwrite<unsigned char[]>(size_t(TF_BLOCK));
    const bool melden = stand && !titel.isEmpty() && gesamt > 0;
    qint64 gelesen = 0;
    for (;;) {
        // Fill the whole block, so that progress and cancel come once per 4 MiB.
        qint64 block = 0;
        while (block < TF_BLOCK) {
            const ssize_t n = ::read(f.fd, puffer.get() + block, size_t(TF_BLOCK - block));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw TFFehler(nichtLesbar);
            if (n == 0) break;
            block += n;
        }
        if (block == 0) break;
        EVP_DigestUpdate(digest.ctx, puffer.get(), size_t(block));
        gelesen += block;
        if (melden) {
            stand->pruefeAbbruch();
            stand->schritt(titel, {}, double(gelesen) * 100 / double(gesamt));
        }
        if (block < TF_BLOCK) break;
    }
    unsigned char wert[EVP_MAX_MD_SIZE];
    unsigned int laenge = 0;
    EVP_DigestFinal_ex(digest.ctx, wert, &laenge);
    return hex(QByteArrayView(reinterpret_cast<const char*>(wert), qsizetype(laenge)));
}
