#pragma once

#include "core/blockschlange.h"
#include "sdcard/entpackung.h"

#include <QString>
#include <exception>
#include <future>
#include <memory>
#include <vector>

// Hands every piece of one decoding to several cards, each with a queue of
// its own. The pieces share their blocks, so a block goes back to the
// decoder once the slowest card has written it: the decoder runs as far
// ahead of the slowest card as its buffers reach. A card whose queue was
// stopped gets nothing more; once no card takes pieces, decoding stops.
class Verteilung {
  public:
    Verteilung(Entpackung& entpackung, size_t karten, qint64 groesseRoh, const QString& sha256Roh);
    // Stops every queue and the decoding, and waits for the hand-over.
    ~Verteilung();
    Verteilung(const Verteilung&) = delete;
    Verteilung& operator=(const Verteilung&) = delete;

    // The pieces for card `k`, in order; closed after the last one.
    Blockschlange<Kartenstueck>& stuecke(size_t k) { return *schlangen[k]; }
    // Once every piece is handed on: what decoding left, checked against the
    // list's size and checksum; throws what ended the decoding or the check.
    const Geschrieben& bild() const { return fertig.get(); }
    // Ends every card's queue with `grund`, and so the decoding.
    void stoppen(const std::exception_ptr& grund);

  private:
    Entpackung& entpackung;
    const qint64 groesse;
    const QString sha;
    std::vector<std::unique_ptr<Blockschlange<Kartenstueck>>> schlangen;
    std::promise<Geschrieben> versprochen;
    std::shared_future<Geschrieben> fertig;
    Faden faden; // last: it starts once the fields above exist

    void verteile(const Halt& halt);
};
