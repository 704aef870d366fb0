#include "core/blockschlange.h"

#include <cstdlib>
#include <new>

struct Blocklager::Innen {
    std::mutex sperre;
    std::condition_variable_any zurueck;
    std::vector<char*> frei;
    std::vector<char*> alle;
    size_t groesse = 0;

    ~Innen() {
        for (char* p : alle)
            std::free(p);
    }
};

Blocklager::Blocklager(size_t anzahl, size_t groesse, size_t ausrichtung)
    : innen(std::make_shared<Innen>()) {
    // aligned_alloc wants a size that is a multiple of the alignment.
    const size_t laenge = (groesse + ausrichtung - 1) / ausrichtung * ausrichtung;
    innen->groesse = groesse;
    innen->alle.reserve(anzahl);
    innen->frei.reserve(anzahl);
    for (size_t i = 0; i < anzahl; ++i) {
        char* p = static_cast<char*>(std::aligned_alloc(ausrichtung, laenge));
        if (!p) throw std::bad_alloc();
        innen->alle.push_back(p);
        innen->frei.push_back(p);
    }
}

Block Blocklager::nimm(const Halt& halt) {
    char* puffer = nullptr;
    {
        std::unique_lock lock(innen->sperre);
        if (!halt.warte(innen->zurueck, lock, [this] { return !innen->frei.empty(); })) return {};
        puffer = innen->frei.back();
        innen->frei.pop_back();
    }
    return ausgeben(puffer);
}

Block Blocklager::versuche() {
    char* puffer = nullptr;
    {
        std::lock_guard lock(innen->sperre);
        if (innen->frei.empty()) return {};
        puffer = innen->frei.back();
        innen->frei.pop_back();
    }
    return ausgeben(puffer);
}

size_t Blocklager::groesse() const {
    return innen->groesse;
}

Block Blocklager::ausgeben(char* puffer) {
    Block b;
    // The last copy gives the buffer back and keeps the store's memory alive
    // till then; should the count not be allocated, the buffer goes back at once.
    b.zeiger = std::shared_ptr<char>(puffer, [lager = innen](char* p) {
        {
            std::lock_guard lock(lager->sperre);
            lager->frei.push_back(p);
        }
        lager->zurueck.notify_one();
    });
    return b;
}
