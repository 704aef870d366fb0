#pragma once

#include "core/blockschlange.h"
#include "sdcard/entpackung.h"

#include <QtGlobal>
#include <exception>
#include <functional>

namespace Image {

// Hands what was written to the card's medium; throws when the card or its
// reader refuses, since the writes before may then be lost with the power.
void flushe(int fd);

// Zeroes the card's first MiB and flushes it: an unproven card never starts.
void nulleKopf(int fd);

} // namespace Image

// Writes an image's pieces to the card on a thread of its own, in order, while
// the decoding runs ahead. It first zeroes the card's head and flushes: until
// the image is proven, the card must not look like a finished one, and no
// body write may reach the medium before the zeros.
class Kartenschreiber {
  public:
    // `geschrieben` runs on the writer's thread after each piece that ends a
    // block, with the image bytes then on the card; what it throws ends the
    // writing like a write error.
    Kartenschreiber(int karte, Blockschlange<Kartenstueck>& stuecke,
                    std::function<void(qint64 bis)> geschrieben);
    // Stops the queue, so nothing more goes to this card, and waits for the
    // write under way.
    ~Kartenschreiber();
    Kartenschreiber(const Kartenschreiber&) = delete;
    Kartenschreiber& operator=(const Kartenschreiber&) = delete;

    // Until the queue is closed and everything in it is on the card; throws
    // the first write error.
    void ende();

  private:
    const int fd;
    Blockschlange<Kartenstueck>& schlange;
    const std::function<void(qint64)> geschrieben;
    std::exception_ptr fehler;
    Faden faden; // last: it starts once the fields above exist

    void schleife();
};
