#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a command-line tool for a test fixture; fails the test's setup loudly
// (qFatal is too harsh, so it returns false and fills `meldung`).
struct Werkzeuglauf {
    bool ok = false;
    QByteArray aus;
    QString meldung;
};

Werkzeuglauf rufe(const QString& programm, const QStringList& argumente,
                  const QByteArray& eingabe = {});
