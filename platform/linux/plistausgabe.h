#pragma once

#include <QVariantMap>

namespace Ersatz {

// Prints the dictionary as an XML property list on standard output. Texts
// become strings, bool booleans, whole numbers integers, lists arrays and
// maps dictionaries.
void druckePlist(const QVariantMap& wurzel);

} // namespace Ersatz
