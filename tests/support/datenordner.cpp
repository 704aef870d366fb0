/*
 * Redirects TORVIFLASH_ORDNER to a temporary folder and later puts the earlier state back.
 */
#include "tests/support/datenordner.h"

#include <QFile>

Datenordner::Datenordner()
    : vorher(qgetenv("TORVIFLASH_ORDNER")),
      hatteVorher(qEnvironmentVariableIsSet("TORVIFLASH_ORDNER")) {
    qputenv("TORVIFLASH_ORDNER", QFile::encodeName(ordner.path()));
}

Datenordner::~Datenordner() {
    // qgetenv gives an empty array for both an unset and an empty variable; only the flag tells
    // them apart.
    if (hatteVorher)
        qputenv("TORVIFLASH_ORDNER", vorher);
    else
        qunsetenv("TORVIFLASH_ORDNER");
}

QString Datenordner::protokoll() const {
    QFile f(datei(QStringLiteral("protokoll.txt")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}
