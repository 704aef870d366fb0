#pragma once

// Header only: the tests that include it link Qt D-Bus; the support library
// does not. Linux only.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>

// Whether systemd-logind answers on the system bus: then the platform holds
// the system awake through it, not through a systemd-inhibit child.
inline bool logindDa() {
    QDBusConnection bus = QDBusConnection::systemBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));
}

// A systemd-inhibit for a stand-in folder that holds the lock like the real
// one: it notes its start with its arguments in wach.txt next to it, then runs
// until its standard input ends and notes that too.
inline constexpr char HALTER[] = R"(#!/bin/sh
d=$(dirname "$0")
echo "an $*" >> "$d/wach.txt"
cat > /dev/null
echo "los" >> "$d/wach.txt"
)";
