#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>

namespace Xz {

// Decoded bytes handed to the pipe at once.
inline constexpr size_t STUECK = 262144;

// The decoder's output chunks. The pipe takes a chunk's pages rather than a
// copy (a copy costs the decoder, which sets the pace of the whole write, a
// tenth of its speed), and holds them until the reader has read them. So a
// chunk is filled again only after more than a full pipe of later chunks
// went in: by then the pipe cannot hold any of it any more. Only whole chunks
// go in, but for the last one.
class Ring {
  public:
    explicit Ring(qint64 rohr);
    ~Ring();
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    uint8_t* naechstes();

  private:
    const size_t anzahl;
    uint8_t* const speicher;
    size_t naechster = 0;
};

// Decodes the xz file open as `datei` into the pipe `rohr`; the reason it
// stopped early, if it did. A file in several blocks is decoded by two
// decoders at once: one feeds the pipe, the other starts on the next block.
std::optional<QString> dekodiere(int datei, int rohr, Ring& ring);

} // namespace Xz
