#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A port on 127.0.0.1 that the kernel just handed out and that nobody
// listens on any more.
inline quint16 freierPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
