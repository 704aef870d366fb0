#include "core/sha256.h"

#include <new>
#include <openssl/evp.h>

namespace {

// Fetched once: an implicit fetch on every start would cost a lookup per block.
const EVP_MD* verfahren() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

} // namespace

Sha256::Sha256() : ctx(EVP_MD_CTX_new()) {
    if (!ctx || !EVP_DigestInit_ex(ctx, verfahren(), nullptr)) {
        EVP_MD_CTX_free(ctx);
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx);
}

void Sha256::dazu(const char* daten, qint64 anzahl) {
    EVP_DigestUpdate(ctx, daten, size_t(anzahl));
}

Sha256::Wert Sha256::ende() {
    Wert w{};
    EVP_DigestFinal_ex(ctx, w.data(), nullptr);
    EVP_DigestInit_ex(ctx, verfahren(), nullptr);
    return w;
}
