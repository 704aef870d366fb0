#pragma once

#include "core/core.h"

#include <QString>

// Naming in the verified file cache.
namespace Dateicache {

// The cache ending for an address: "." and the extension of its path (the part
// before a "?"); just "." when there is none or the address does not parse.
QString endungAus(const QString& adresse);

// The record's `sha256` in lower case when it is 64 hexadecimal digits.
bool istPruefsumme(const QString& text);

// Waits for the lock `schluessel` (a name in the data folder's lock folder),
// logging `meldung` once when another job or process holds it; sees a cancel
// while it waits.
Dateisperre sperren(Stand& stand, const QString& schluessel, const QString& meldung);

} // namespace Dateicache
