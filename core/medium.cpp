/*
 * Hashes the same six fields that the defaulted comparison checks, so equal media hash equally.
 */
#include "core/medium.h"

#include <QHashFunctions>

size_t qHash(const Medium& m, size_t seed) {
    return qHashMulti(seed, m.disk, m.name, m.bytes, m.kennung, m.anzeige, m.schreibbar);
}
