#pragma once

#include "tests/support/strom/stromspeicher.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

// The states a power cut can leave on a store whose writes and flushes were
// recorded, each handed to `pruefe` with a short description of how it came
// about. `start` is the store's content before the first recorded write;
// writes beyond its end are left out.
using Zustandspruefung = std::function<void(const QByteArray& zustand, const QString& wie)>;

// Cut after each write: every prefix of the writes. Returns how many states
// it handed over.
int schnitte(const QByteArray& start, const QList<Strommeldung>& meldungen,
             const Zustandspruefung& pruefe);

// Everything up to a flush kept, and of the writes after it, up to the next
// flush or the end, a part lost, as a store with a volatile cache may lose
// them in any order: every subset when they are few; otherwise all of them,
// each single one, all but one, and random subsets drawn from `saat`.
// Returns how many states it handed over.
int verluste(const QByteArray& start, const QList<Strommeldung>& meldungen, quint32 saat,
             const Zustandspruefung& pruefe);

// The store after every recorded write.
QByteArray endstand(const QByteArray& start, const QList<Strommeldung>& meldungen);
