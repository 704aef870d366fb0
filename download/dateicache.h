#pragma once

#include <QString>

// Naming in the verified file cache.
namespace Dateicache {

// The cache ending for an address: "." and the extension of its path (the part
// before a "?"); just "." when there is none or the address does not parse.
QString endungAus(const QString& adresse);

// The record's `sha256` in lower case when it is 64 hexadecimal digits.
bool istPruefsumme(const QString& text);

} // namespace Dateicache
