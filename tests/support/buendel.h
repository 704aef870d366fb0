#pragma once

#include "tests/support/programmlauf.h"

#include <QString>

// App bundles, keys and disk images for the self-update's tests.
namespace Buendel {

struct Schluessel {
    QString privat;      // PEM, for scripts/sign
    QString oeffentlich; // PEM, the key a program trusts
};

// A fresh Ed25519 pair in `ordner`; fails the test when openssl cannot make one.
Schluessel neuesPaar(const QString& ordner);

// A small bundle at `app`: Info.plist with identifier and version, an
// executable script that writes its path to `marke` when given, a data file
// and a link inside the bundle.
void kleinesBuendel(const QString& app, const QString& version, const QString& marke = {});

// scripts/sign with the private key.
Programmlauf signiere(const QString& app, const QString& privat);

// A squashfs image with the folder `app` at its root.
Programmlauf packe(const QString& app, const QString& abbild);

// Loop devices bound to `datei` (as the kernel lists them).
QStringList schleifenVon(const QString& datei);

// Where the image of a mount point comes from; empty when nothing is mounted there.
QString eingehaengtIn(const QString& ort);

// Mount points under `ordner`, and loop devices whose image lies under it.
QStringList einhaengungenUnter(const QString& ordner);
QStringList schleifenUnter(const QString& ordner);

// Every path under `ordner` with its kind, mode and content (a link: its
// target), as one checksum: equal when nothing in the tree changed.
QByteArray fingerabdruck(const QString& ordner);

// The SHA-256 of a file in hex, read in pieces; empty when it cannot be read.
QByteArray dateiHash(const QString& pfad);

// A folder of system tools for TORVIFLASH_SYSTEM: the stand-ins of the bundle
// `app`, except that `haelt` (hdiutil, ditto or codesign) does part of its
// work (hdiutil attaches, ditto copies the first file), writes its pid to
// `marke` and then never ends. Returns `ordner`.
QString haltendeWerkzeuge(const QString& app, const QString& ordner, const QString& haelt,
                          const QString& marke);

// The pid that a held tool wrote to `marke`; 0 while there is none.
qint64 markierterProzess(const QString& marke);

// Whether the process is still there.
bool lebt(qint64 pid);

} // namespace Buendel
