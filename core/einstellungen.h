#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

// The environment variables the program heeds, read in this one place. Each is
// read when asked for, so that a job started later sees a changed value; the
// constants built from them (konstanten.h) fix theirs on first use. Texts are
// the process's bytes as UTF-8 exactly: a leading BOM stays (Qt's own decoding
// drops it), invalid sequences become U+FFFD.
namespace Einstellungen {

// Bytes the process was given (arguments, environment) as text, as above.
QString prozessText(QByteArrayView bytes);

QString eigenerOrdner(); // TORVIFLASH_ORDNER: replaces the data folder
bool konsole();          // TORVIFLASH_KONSOLE: log lines also to standard output
QString quelle();        // TORVIFLASH_QUELLE: replaces the device-list sources
bool virtuell();         // TORVIFLASH_VIRTUELL=1: the app offers the test image's disks too
QString testabbild();    // TORVIFLASH_ABBILD: test images (a:b:c) whose disks count as cards
std::optional<QString> stoerung(); // TORVIFLASH_STOERUNG: a card fault for test mode
// The self-test's window state.
QString testCode();                // TORVIFLASH_TESTCODE
QString testGeraet();              // TORVIFLASH_TESTGERAET
bool testWerks();                  // TORVIFLASH_TESTWERKS, exactly "1"
std::optional<QString> testWlan(); // TORVIFLASH_TESTWLAN
QStringList testKarten();          // TORVIFLASH_TESTKARTEN, split at ':'
// TORVIFLASH_WLAN_PASSWORT, the command line's WLAN password ("" when unset),
// removed from the environment at once so that no child process inherits it.
QString nimmWlanPasswort();
std::optional<QByteArray> api();     // TORVIFLASH_API: the dashboard's tool API
std::optional<QByteArray> teileAb(); // TORVIFLASH_TEILE_AB: size from which downloads split
// SSL_CERT_FILE and SSL_CERT_DIR, OpenSSL's own variables for trusted certificates.
QString zertifikatDatei();
QString zertifikatOrdner();

} // namespace Einstellungen
