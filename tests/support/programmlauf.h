#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

// One run of the real torviflash executable.
struct Programmlauf {
    int code = -1;
    QByteArray aus;
    QByteArray fehler;
};

// Runs torviflash with the arguments and the current environment plus `zusatz`
// (an empty value removes a variable). Waits at most `sekunden`.
Programmlauf starteProgramm(const QStringList& argumente,
                            const QList<QPair<QString, QString>>& zusatz = {}, int sekunden = 120);
