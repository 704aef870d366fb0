#pragma once

#include <QtGlobal>
#include <array>

struct evp_md_ctx_st;

// A running SHA-256 (OpenSSL, which uses the processor's SHA instructions)
// that can be started again for the next piece.
class Sha256 {
  public:
    using Wert = std::array<unsigned char, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void dazu(const char* daten, qint64 anzahl);
    Wert ende(); // starts over afterwards

  private:
    evp_md_ctx_st* ctx;
};
