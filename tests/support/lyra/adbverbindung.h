#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTcpSocket>
#include <functional>

class Brett;

// The device side of the ADB protocol on one TCP connection: the handshake,
// shell commands (plain and v2), the sync service for pushes and
// "reboot:loader". Lives in the simulator's thread.
class AdbVerbindung : public QObject {
    Q_OBJECT
  public:
    // `trennen` is called when the board leaves USB (unplugged, or restarted
    // into loader mode when `loader` is true).
    AdbVerbindung(QTcpSocket* sock, Brett& brett, const QByteArray& kennzeile,
                  std::function<void(bool loader)> trennen);

  private:
    struct Strom {
        quint32 fern = 0;
        enum Art { Shell, Sync, Ende } art = Shell;
        QList<QByteArray> warteschlange; // payloads of WRTE still to send
        bool wartetOkay = false;
        bool schliessen = false; // CLSE once the queue is empty
        QByteArray syncPuffer;
        // A push in progress: path, mode and the data so far.
        bool sendet = false;
        QString ziel;
        int modus = 0;
        QByteArray daten;
        bool loaderDanach = false;
    };

    QTcpSocket* sock;
    Brett& brett;
    QByteArray kennzeile;
    std::function<void(bool)> trennen;
    QByteArray eingang;
    QHash<quint32, Strom> stroeme;
    quint32 naechste = 1;
    quint32 maxDaten = 4096;

    void lesen();
    void nachricht(quint32 befehl, quint32 arg0, quint32 arg1, const QByteArray& daten);
    void sende(quint32 befehl, quint32 arg0, quint32 arg1, const QByteArray& daten = {});
    void oeffne(quint32 fern, const QByteArray& dienst);
    void weiter(quint32 eigen);
    void schreibe(quint32 eigen, const QByteArray& daten);
    void sync(quint32 eigen);
};
