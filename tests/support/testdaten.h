#pragma once

#include "core/takt.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

#include <sys/types.h>

// Small helpers that tests of every area share: files, data, checksums.
namespace Testdaten {

// Reproducible content that no run of equal bytes could hide an offset error in.
QByteArray zufall(qint64 laenge, quint32 saat = 7);

// Writes the file, creating its folders, gives it `modus` if asked and
// returns its path. A test cannot go on without it, so failing ends the run.
QString schreibe(const QString& pfad, const QByteArray& inhalt,
                 std::optional<mode_t> modus = std::nullopt);

// Writes `daten` into the existing file at `von`, keeping all else.
bool schreibeAn(const QString& pfad, qint64 von, const QByteArray& daten);

// The file's bytes; empty when it cannot be read.
QByteArray lies(const QString& pfad);
QByteArray lies(const QString& pfad, qint64 von, qint64 menge);

// The permission bits of the path itself (0 when it is missing).
mode_t modus(const QString& pfad);

// The reference checksum, computed independently of the code under test.
QString sha(const QByteArray& inhalt);

QByteArray json(const QJsonObject& objekt);

// Pauses short enough for tests, for download, card and Lyra jobs alike. The
// limits a test does not test stay the product's, the wait for data included;
// a test that tests a limit sets it itself, so that it is exceeded for sure (a
// server that stalls).
Takt kurz(double pausen = 0.01);

// The user text of what `lauf` throws; empty when it returns.
QString fehlerVon(const std::function<void()>& lauf);

} // namespace Testdaten
