#pragma once

#include <QString>
#include <QtGlobal>

// The sentence for a failed write into a partial download file: a full disk
// names the space needed.
QString speicherfehler(int fehlerNummer, qint64 groesse);
