#pragma once

// Proving the image on the card: the read-back, its verdict, the test-mode
// faults, and the sector rounding that the writer shares with them.

#include "core/blockschlange.h"
#include "sdcard/sdcard.h"

#include <QtGlobal>
#include <optional>
#include <span>
#include <vector>

namespace Image {

// Length of a transfer that covers `anzahl` bytes in whole device sectors
// of `sektor` bytes (Plattform::sektorGroesse).
inline qint64 aufSektor(qint64 anzahl, qint64 sektor) {
    return (anzahl + sektor - 1) / sektor * sektor;
}

// Damages the written card the way a test-mode fault asks for.
void stoere(Stand& stand, int fd, Blocklager& lager, qint64 groesse, const Kern::Stoerung& s);
// The same damage where it falls into the head, which the card gets only
// after the rest is proven.
void stoereKopf(int fd, Blocklager& lager, qint64 groesse, const Kern::Stoerung& s);

// What the read-back found.
struct Befund {
    qint64 bloecke = 0;      // sections read back, one per written block
    qint64 falsch = 0;       // wrong on the first read
    qint64 zweitRichtig = 0; // of those, right on the second read
    qint64 einheitlich = 0;  // of those, only 0x00 or only 0xFF
    qint64 erster = -1;      // offsets of the first and last wrong section
    qint64 letzter = -1;
    bool echterInhalt = false; // a right section with real data followed a wrong one
    Sha256::Wert gesamt{};     // over everything the first reads delivered
};

// Reads the card back section by section into blocks of `lager` (at least
// two of TF_BLOCK bytes), ahead of the hashing of earlier sections; `summen`
// are the digests of the written blocks. The card's head is still zero while
// its body is proven: `kopf`, the held-back head, stands in for what is read
// there, so that the digests still prove the whole image. Empty: the card is
// read as it is.
Befund zurueckLesen(Stand& stand, int fd, Blocklager& lager,
                    const std::vector<Sha256::Wert>& summen, std::span<const char> kopf,
                    qint64 groesse, const std::optional<Kern::Stoerung>& stoerung);

// The notice for a reader that misread once, nothing for a clean card;
// throws the verdict on a card that did not keep the image.
std::optional<QString> urteil(Stand& stand, const Befund& befund, const QString& sha256Roh);

} // namespace Image
