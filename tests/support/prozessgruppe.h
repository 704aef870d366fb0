#pragma once

// Whether a tool left anything running: the live members of a process group,
// read from /proc (Linux). A zombie does not count: it has ended and only waits
// for a parent that reaps it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <sys/types.h>

#include <functional>

// The live processes for which `passt` holds, given a process id and its
// process group.
inline QList<pid_t> lebendeProzesse(const std::function<bool(pid_t, pid_t)>& passt) {
    QList<pid_t> lebend;
    const QStringList eintraege = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& name : eintraege) {
        bool zahl = false;
        const pid_t pid = pid_t(name.toInt(&zahl));
        if (!zahl) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state ppid pgrp …"; the name may hold blanks and brackets.
        const QByteArray text = stat.readAll();
        const qsizetype ende = text.lastIndexOf(')');
        if (ende < 0) continue;
        const QList<QByteArray> felder = text.mid(ende + 2).split(' ');
        if (felder.size() < 3 || felder[0] == "Z" || felder[0] == "X") continue;
        if (passt(pid, pid_t(felder[2].toLongLong()))) lebend << pid;
    }
    return lebend;
}

inline QList<pid_t> lebendeInGruppe(pid_t gruppe) {
    return lebendeProzesse([gruppe](pid_t, pid_t g) { return g == gruppe; });
}

// Live processes whose command line holds `text` (a test's own folder, say).
inline QList<pid_t> lebendeMit(const QString& text) {
    const QByteArray gesucht = text.toUtf8();
    return lebendeProzesse([&gesucht](pid_t pid, pid_t) {
        QFile befehl(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return befehl.open(QIODevice::ReadOnly) && befehl.readAll().contains(gesucht);
    });
}

// The process ids a test tool wrote to `datei`, one a line.
inline QList<pid_t> gemeldeteProzesse(const QString& datei) {
    QList<pid_t> pids;
    QFile f(datei);
    if (!f.open(QIODevice::ReadOnly)) return pids;
    for (const QByteArray& zeile : f.readAll().split('\n'))
        if (const long long p = zeile.trimmed().toLongLong(); p > 0) pids << pid_t(p);
    return pids;
}
