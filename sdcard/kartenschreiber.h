#pragma once

#include "core/blockschlange.h"

#include <QtGlobal>
#include <functional>
#include <thread>

// Writes blocks to the card on a thread of its own, in the order they were
// handed in, while the caller decodes the next ones. Decoding is bursty (real
// data is slower than the card, zeros much faster), so the caller may run
// several blocks ahead: as far as its store of buffers reaches, and further
// with blocks of zeros, which take no buffer. A written block goes back to
// its store.
class Kartenschreiber {
  public:
    // `wartende`: how many pieces may wait for the card at most.
    Kartenschreiber(int karte, size_t wartende);
    // Drops what has not begun, waits for the write under way.
    ~Kartenschreiber();
    Kartenschreiber(const Kartenschreiber&) = delete;
    Kartenschreiber& operator=(const Kartenschreiber&) = delete;

    // Writes `laenge` bytes of `block` from byte `von` on at `stelle`;
    // `danach` runs once they are on the card. Throws the first write error.
    void schreibe(Block block, qint64 von, qint64 laenge, qint64 stelle,
                  std::function<void()> danach);
    // Writes `laenge` zero bytes at `stelle` (at most TF_BLOCK).
    void nullen(qint64 laenge, qint64 stelle, std::function<void()> danach);
    // Until everything handed in is on the card; throws the first write
    // error. Nothing can be handed in afterwards.
    void ende();

  private:
    struct Stueck {
        Block block; // none for zeros
        qint64 von;
        qint64 laenge;
        qint64 stelle;
        std::function<void()> danach;
    };

    const int fd;
    Blockschlange<Stueck> schlange;
    std::jthread faden; // last: it starts once the fields above exist

    void schleife();
    void stelleAn(Stueck stueck);
};
