#pragma once

#include "core/fehler.h"

#include <QString>
#include <QtGlobal>

// The sentence for a failed write into a partial download file: a full disk
// names the space needed.
QString speicherfehler(int fehlerNummer, qint64 groesse);

// A download ended at one of our limits (Kern::Ladegrenzen): another attempt
// would end there again, so the cache does not retry it.
class Grenzfehler : public TFFehler {
  public:
    using TFFehler::TFFehler;
};

// The disk would keep less than `reserve` bytes free.
Grenzfehler reserveErreicht(qint64 reserve);
// A file without a listed size grew past `hoechstens` bytes.
Grenzfehler ohneGroesseZuGross(qint64 hoechstens);
