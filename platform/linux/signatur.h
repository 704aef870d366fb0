#pragma once

#include <QByteArray>
#include <QString>

// The signature of an app bundle: a list of every folder, file and link under
// Contents/ with its mode and SHA-256, signed with Ed25519. Both live in
// Contents/_CodeSignature/, which the list leaves out.
namespace Ersatz {

QString signaturOrdner(const QString& app);

// The list as scripts/sign writes it, one line per entry, sorted by path:
//   ordner MODE PFAD | datei MODE SHA256 PFAD | verweis SHA256(ZIEL) PFAD
// Throws TFFehler for what a bundle may not hold: anything beside Contents/
// at its top, a link that leads out of it, a device or pipe, a line break in
// a name.
QByteArray verzeichnis(const QString& app);

// True when `signatur` is the Ed25519 signature of `daten` by the public key
// in the PEM file `schluessel`. Throws TFFehler when the key is unusable.
bool signaturGilt(const QByteArray& daten, const QByteArray& signatur, const QString& schluessel);

// Checks the bundle against its signature and the trusted key; throws
// TFFehler with the first fault found.
void pruefeBuendel(const QString& app, const QString& schluessel);

} // namespace Ersatz
