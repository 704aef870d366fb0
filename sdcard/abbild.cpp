#include "sdcard/abbild.h"

#include <cstdlib>
#include <new>

#include <openssl/evp.h>

namespace Abbild {

Puffer::Puffer() : speicher(static_cast<char*>(std::aligned_alloc(4096, TF_BLOCK))) {
    if (!speicher) throw std::bad_alloc();
}

Puffer::~Puffer() {
    std::free(speicher);
}

namespace {

// Fetched once: an implicit fetch on every start would cost a lookup per block.
const EVP_MD* sha256() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

} // namespace

Summe::Summe() : ctx(EVP_MD_CTX_new()) {
    if (!ctx || !EVP_DigestInit_ex(ctx, sha256(), nullptr)) {
        EVP_MD_CTX_free(ctx);
        throw std::bad_alloc();
    }
}

Summe::~Summe() {
    EVP_MD_CTX_free(ctx);
}

void Summe::dazu(const char* daten, qint64 anzahl) {
    EVP_DigestUpdate(ctx, daten, size_t(anzahl));
}

Pruefsumme Summe::ende() {
    Pruefsumme p{};
    EVP_DigestFinal_ex(ctx, p.data(), nullptr);
    EVP_DigestInit_ex(ctx, sha256(), nullptr);
    return p;
}

} // namespace Abbild
