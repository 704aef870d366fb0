#include "core/einstellungen.h"

#include <QStringDecoder>
#include <QtGlobal>

namespace {

QString text(const char* name) {
    return Einstellungen::prozessText(qgetenv(name));
}

std::optional<QByteArray> roh(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
}

} // namespace

namespace Einstellungen {

QString prozessText(QByteArrayView bytes) {
    QStringDecoder dekoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return dekoder(bytes);
}

QString eigenerOrdner() {
    return text("TORVIFLASH_ORDNER");
}

bool konsole() {
    return qEnvironmentVariableIsSet("TORVIFLASH_KONSOLE");
}

QString quelle() {
    return text("TORVIFLASH_QUELLE");
}

QString testCode() {
    return text("TORVIFLASH_TESTCODE");
}

QString testGeraet() {
    return text("TORVIFLASH_TESTGERAET");
}

bool testWerks() {
    return qgetenv("TORVIFLASH_TESTWERKS") == "1";
}

std::optional<QString> testWlan() {
    if (!qEnvironmentVariableIsSet("TORVIFLASH_TESTWLAN")) return std::nullopt;
    return text("TORVIFLASH_TESTWLAN");
}

QStringList testKarten() {
    return text("TORVIFLASH_TESTKARTEN").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

bool virtuell() {
    return qgetenv("TORVIFLASH_VIRTUELL") == "1";
}

QString testabbild() {
    return text("TORVIFLASH_ABBILD");
}

std::optional<QString> stoerung() {
    if (!qEnvironmentVariableIsSet("TORVIFLASH_STOERUNG")) return std::nullopt;
    return text("TORVIFLASH_STOERUNG");
}

QString nimmWlanPasswort() {
    const QString wert = text("TORVIFLASH_WLAN_PASSWORT");
    qunsetenv("TORVIFLASH_WLAN_PASSWORT");
    return wert;
}

std::optional<QByteArray> api() {
    return roh("TORVIFLASH_API");
}

std::optional<QByteArray> teileAb() {
    return roh("TORVIFLASH_TEILE_AB");
}

QString zertifikatDatei() {
    return text("SSL_CERT_FILE");
}

QString zertifikatOrdner() {
    return text("SSL_CERT_DIR");
}

} // namespace Einstellungen
