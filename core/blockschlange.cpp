#include "core/blockschlange.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

// The buffers are one mapping of their own rather than heap memory: the
// allocator keeps large freed blocks for later, so buffers given back by one
// store would stay in the process's memory beside those of the next.
struct Blocklager::Innen {
    std::mutex sperre;
    std::condition_variable_any zurueck;
    std::vector<char*> frei;
    void* bereich = MAP_FAILED;
    size_t umfang = 0;
    size_t groesse = 0;

    ~Innen() {
        if (bereich != MAP_FAILED) ::munmap(bereich, umfang);
    }
};

Blocklager::Blocklager(size_t anzahl, size_t groesse) : innen(std::make_shared<Innen>()) {
    // Each buffer starts on a page of its own, as unbuffered device transfers need.
    const size_t seite = size_t(::sysconf(_SC_PAGESIZE));
    const size_t laenge = (std::max<size_t>(groesse, 1) + seite - 1) / seite * seite;
    innen->groesse = groesse;
    innen->umfang = laenge * std::max<size_t>(anzahl, 1);
    innen->bereich =
        ::mmap(nullptr, innen->umfang, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (innen->bereich == MAP_FAILED) throw std::bad_alloc();
    innen->frei.reserve(anzahl);
    for (size_t i = 0; i < anzahl; ++i)
        innen->frei.push_back(static_cast<char*>(innen->bereich) + i * laenge);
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
