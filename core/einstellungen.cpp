#include "core/einstellungen.h"

#include <QtGlobal>

namespace {

std::optional<QByteArray> roh(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
}

} // namespace

namespace Einstellungen {

QString eigenerOrdner() {
    return qEnvironmentVariable("TORVIFLASH_ORDNER");
}

bool konsole() {
    return qEnvironmentVariableIsSet("TORVIFLASH_KONSOLE");
}

QString quelle() {
    return qEnvironmentVariable("TORVIFLASH_QUELLE");
}

QString testabbild() {
    return qEnvironmentVariable("TORVIFLASH_ABBILD");
}

std::optional<QString> stoerung() {
    if (!qEnvironmentVariableIsSet("TORVIFLASH_STOERUNG")) return std::nullopt;
    return qEnvironmentVariable("TORVIFLASH_STOERUNG");
}

QString wlanPasswort() {
    return qEnvironmentVariable("TORVIFLASH_WLAN_PASSWORT");
}

std::optional<QByteArray> api() {
    return roh("TORVIFLASH_API");
}

std::optional<QByteArray> teileAb() {
    return roh("TORVIFLASH_TEILE_AB");
}

QString zertifikatDatei() {
    return qEnvironmentVariable("SSL_CERT_FILE");
}

QString zertifikatOrdner() {
    return qEnvironmentVariable("SSL_CERT_DIR");
}

} // namespace Einstellungen
