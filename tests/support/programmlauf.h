#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Variables added to a child's environment: name and value; a null value
// removes the variable.
using Umgebung = QList<QPair<QString, QString>>;

// One run of a program.
struct Programmlauf {
    int code = -1; // -1: did not start, crashed or ran out of time
    QByteArray aus;
    QByteArray fehler;
    QString befehl;

    bool ok() const { return code == 0; }
    // The command and what it said, for a fixture that could not be set up.
    QString meldung() const;
};

// This process's environment with `zusatz` applied.
QProcessEnvironment umgebungMit(const Umgebung& zusatz);

// The last line a program printed, without its line end.
QString letzteZeile(const QByteArray& aus);

// Runs `programm` (a bare name is looked up like a system tool) with the
// current environment plus `zusatz`, `eingabe` on its standard input, for at
// most `sekunden`.
Programmlauf starte(const QString& programm, const QStringList& argumente,
                    const Umgebung& zusatz = {}, const QByteArray& eingabe = {},
                    int sekunden = 120);

// Runs the real torviflash executable.
Programmlauf starteProgramm(const QStringList& argumente, const Umgebung& zusatz = {},
                            int sekunden = 120);

// Where a system tool lies: on PATH, else in the sbin folders that a normal
// user's PATH lacks. Empty when it is not installed.
QString werkzeugPfad(const QString& name);

// The words that run a program as the user nobody, without groups and in a
// session of its own, so that no terminal prompt can reach it; empty when
// setsid or setpriv is missing.
QStringList alsNiemand();
