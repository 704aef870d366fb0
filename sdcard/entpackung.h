#pragma once

#include "core/blockschlange.h"
#include "sdcard/sdcard.h"

#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

// One piece for the card: bytes of a block, or zeros, and where they go.
struct Kartenstueck {
    Block block;       // none: zeros
    qint64 von = 0;    // first byte within the block
    qint64 laenge = 0; // image bytes; the card gets them rounded up to whole sectors
    qint64 stelle = 0; // on the card
    qint64 bis = -1;   // image bytes on the card once this piece is; -1 inside the first block
};

// What decoding the image left for the checks and the read-back.
struct Geschrieben {
    std::vector<char> kopf; // the held-back first MiB
    std::vector<Sha256::Wert> bloecke;
    Sha256::Wert gesamt{};
    qint64 position = 0;
};

// Decodes the image on a thread of its own, ahead of the card: reads the
// decompression stream into blocks, hashes each piece as it comes, and hands
// the blocks on as pieces for the card, the first MiB held back. It starts as
// soon as it is made, so that blocks are ready by the time the card is; it
// runs ahead as far as its buffers and the queue reach.
class Entpackung {
  public:
    Entpackung(const Stand& stand, const QString& datei, qint64 groesseRoh, const Takt& takt = {});
    // Decodes the file open on `datei`, not whatever its path `name` names
    // by the time the decoding starts: a file checked while held open is the
    // one decoded.
    Entpackung(const Stand& stand, Fd datei, const QString& name, qint64 groesseRoh,
               const Takt& takt = {});
    // Stops decoding; what was not taken is dropped.
    ~Entpackung();
    Entpackung(const Entpackung&) = delete;
    Entpackung& operator=(const Entpackung&) = delete;

    // The pieces in order; closed at the end of the image, after a cancel
    // and after an error, which `ende` then throws.
    Blockschlange<Kartenstueck>& stuecke() { return schlange; }
    // The blocks' buffers; all of them are free again once `ende` returned.
    Blocklager& lager() { return puffer; }
    // Once the pieces are through: what was decoded; throws what ended it early.
    Geschrieben ende();

  private:
    const Stand& stand;
    const qint64 groesseRoh;
    Fd quelle; // until the decoding thread takes it
    Blocklager puffer;
    Blockschlange<Kartenstueck> schlange;
    std::optional<Kern::Strom> strom;
    std::exception_ptr fehler;
    Geschrieben g;
    Faden faden; // last: it starts once the fields above exist

    void lies(const Halt& halt, const QString& name, const Takt& takt);
    bool naechsterBlock(const Halt& halt, Sha256& gesamt, Sha256& einzeln);
};

namespace Image {

// Writes what `entpackung` decodes onto the card behind a zeroed head,
// checks it against the list's size and checksum, writes the head and
// proves the card: Kern::schreibeImage once the decoding runs.
std::optional<QString> schreibe(Stand& stand, Entpackung& entpackung, int fd,
                                const QString& sha256Roh, qint64 groesseRoh,
                                const std::optional<Kern::Stoerung>& stoerung);

// Throws unless the decoded stream was exactly the image the list names.
void pruefeImage(const Geschrieben& g, qint64 groesseRoh, const QString& sha256Roh);

// One card of several: writes the pieces of its own queue behind a zeroed
// head; once they are through, `bild` gives what decoding left, proven
// against the list (or throws why not), and the card gets its head and its
// proof, with buffers of `lager` (at least three blocks).
std::optional<QString> schreibeKarte(Stand& stand, Blockschlange<Kartenstueck>& stuecke, int fd,
                                     const std::function<const Geschrieben&()>& bild,
                                     Blocklager& lager, const QString& sha256Roh, qint64 groesseRoh,
                                     const std::optional<Kern::Stoerung>& stoerung);

} // namespace Image
