#pragma once

#include "core/fehler.h"

#include <QString>
#include <QtGlobal>

// The sentence for a failed write into a partial download file: a full disk
// names the space needed.
QString speicherfehler(int fehlerNummer, qint64 groesse);

// A download ended at one of our limits (Kern::Ladegrenzen), or at a disk
// that would not keep what it was given: another attempt would end there
// again, so the cache does not retry it.
class Grenzfehler : public TFFehler {
  public:
    using TFFehler::TFFehler;
};

// The sentence for a finished file whose flush to the disk failed: a full
// disk names the space needed, anything else the system's reason.
QString nichtGesichert(int fehlerNummer, qint64 groesse);

// The disk would keep less than `reserve` bytes free.
Grenzfehler reserveErreicht(qint64 reserve);
// A file without a listed size grew past `hoechstens` bytes.
Grenzfehler ohneGroesseZuGross(qint64 hoechstens);
