#pragma once

#include <QtGlobal>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Writes blocks to the card on a thread of its own, in the order they were
// handed in, while the caller decodes the next ones. Decoding is bursty (real
// data is slower than the card, zeros much faster), so the caller may run
// several blocks ahead: as far as its buffers reach, and further with blocks
// of zeros, which take no buffer.
class Kartenschreiber {
  public:
    // `puffer`: the caller's buffers of TF_BLOCK bytes, aligned for the card;
    // `wartende`: how many blocks may wait for the card at most.
    Kartenschreiber(int karte, std::vector<char*> puffer, size_t wartende);
    // Drops what has not begun, waits for the write under way.
    ~Kartenschreiber();
    Kartenschreiber(const Kartenschreiber&) = delete;
    Kartenschreiber& operator=(const Kartenschreiber&) = delete;

    // A buffer to fill, once the card is done with one; throws the first write error.
    char* frei();
    // Writes `laenge` bytes from `daten` (inside buffer `puffer`, which then
    // comes free again; none while more of it follows) at `stelle`; `danach`
    // runs once they are on the card.
    void schreibe(char* puffer, const char* daten, qint64 laenge, qint64 stelle,
                  std::function<void()> danach);
    // Gives a filled buffer back unwritten (a block of zeros is written by `nullen`).
    void zurueck(char* puffer);
    // Writes `laenge` zero bytes at `stelle` (at most TF_BLOCK).
    void nullen(qint64 laenge, qint64 stelle, std::function<void()> danach);
    // Until everything handed in is on the card; throws the first write error.
    void warte();

  private:
    struct Stueck {
        char* puffer;      // comes free once written; none for zeros
        const char* daten; // none for zeros
        qint64 laenge;
        qint64 stelle;
        std::function<void()> danach;
    };

    const int fd;
    const size_t tiefe;
    std::mutex sperre;
    std::condition_variable signal;
    std::vector<char*> freie;
    std::deque<Stueck> schlange;
    bool schreibtGerade = false;
    bool schluss = false;
    std::exception_ptr fehler;
    char* nullblock = nullptr;
    std::thread faden;

    void stelleAn(Stueck stueck);
    void schleife();
};
