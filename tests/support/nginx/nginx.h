#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// nginx as the update server of a test: started on 127.0.0.1 on a free port with
// its own configuration in a temporary folder, stopped when the object goes.
class Nginx {
  public:
    struct Optionen {
        QString wurzel;    // the folder it serves
        bool tls = false;  // HTTPS with a certificate of a test CA made here
        qint64 bremse = 0; // limit_rate per connection in bytes per second; 0: none
        int arbeiter = 1;  // worker processes
    };

    explicit Nginx(const Optionen& optionen);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // Empty when it runs; otherwise why it does not.
    QString fehler() const { return grund; }
    // "http(s)://127.0.0.1:PORT/"
    QString basis() const;
    // The test CA's certificate (PEM) when started with TLS.
    QString caDatei() const;
    // Lines of the access log: connection serial, request, Range header, status.
    QStringList zugriffe() const;
    // Distinct connections seen in the access log.
    int verbindungen() const;

    // True when the nginx program is installed.
    static bool vorhanden();

  private:
    QTemporaryDir ordner;
    QProcess prozess;
    quint16 port = 0;
    bool tls = false;
    QString grund;

    bool zertifikate();
    bool starten(const Optionen& optionen);
};
