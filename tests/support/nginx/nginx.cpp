#include "tests/support/nginx/nginx.h"
#include "tests/support/freierport.h"
#include "tests/support/programmlauf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTcpSocket>
#include <QThread>

namespace {

bool laeuftAuf(quint16 port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(200);
}

} // namespace

bool Nginx::vorhanden() {
    return !werkzeugPfad(QStringLiteral("nginx")).isEmpty();
}

Nginx::Nginx(const Optionen& optionen) : tls(optionen.tls) {
    if (!vorhanden()) {
        grund = QStringLiteral("nginx ist nicht installiert");
        return;
    }
    if (tls && !zertifikate()) return;
    // Another program may take the port between our probe and nginx's bind.
    for (int versuch = 0; versuch < 5; ++versuch)
        if (starten(optionen)) return;
}

Nginx::~Nginx() {
    if (prozess.state() == QProcess::NotRunning) return;
    prozess.terminate();
    if (!prozess.waitForFinished(5000)) {
        prozess.kill();
        prozess.waitForFinished();
    }
}

bool Nginx::zertifikate() {
    const auto openssl = [this](const QStringList& argumente) {
        QProcess p;
        p.setWorkingDirectory(ordner.path());
        p.start(QStringLiteral("openssl"), argumente);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            grund = QStringLiteral("openssl %1: %2")
                        .arg(argumente.join(QLatin1Char(' ')),
                             QString::fromLocal8Bit(p.readAllStandardError()));
            return false;
        }
        return true;
    };
    QFile erweiterung(ordner.filePath(QStringLiteral("san.cnf")));
    erweiterung.open(QIODevice::WriteOnly);
    erweiterung.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    erweiterung.close();
    return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                    "/CN=Torvi Test-CA"}) &&
           openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}) &&
           openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "san.cnf"});
}

bool Nginx::starten(const Optionen& optionen) {
    port = freierPort();
    const QString d = ordner.path();
    QDir(d).mkpath(QStringLiteral("tmp"));
    QString server =
        QStringLiteral("        listen 127.0.0.1:%1%2;\n").arg(port).arg(tls ? " ssl" : "");
    if (tls)
        server += QStringLiteral("        ssl_certificate %1/server.pem;\n"
                                 "        ssl_certificate_key %1/server.key;\n")
                      .arg(d);
    if (optionen.bremse > 0)
        server += QStringLiteral("        limit_rate %1;\n").arg(optionen.bremse);
    const QString konfiguration =
        QStringLiteral("worker_processes %1;\n"
                       "error_log %2/error.log;\n"
                       "pid %2/nginx.pid;\n"
                       "events { worker_connections 256; }\n"
                       "http {\n"
                       "    log_format zugriff '$connection $request \"$http_range\" $status';\n"
                       "    access_log %2/access.log zugriff;\n"
                       "    client_body_temp_path %2/tmp;\n"
                       "    proxy_temp_path %2/tmp;\n"
                       "    fastcgi_temp_path %2/tmp;\n"
                       "    uwsgi_temp_path %2/tmp;\n"
                       "    scgi_temp_path %2/tmp;\n"
                       "    default_type application/octet-stream;\n"
                       "    sendfile on;\n"
                       "    keepalive_timeout 5;\n"
                       "    server {\n"
                       "%3"
                       "        root %4;\n"
                       "    }\n"
                       "}\n")
            .arg(optionen.arbeiter)
            .arg(d, server, optionen.wurzel);
    QFile datei(ordner.filePath(QStringLiteral("nginx.conf")));
    if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        grund = QStringLiteral("Konfiguration nicht schreibbar");
        return false;
    }
    datei.write(konfiguration.toUtf8());
    datei.close();

    QStringList argumente{QStringLiteral("-p"), d,
                          QStringLiteral("-c"), datei.fileName(),
                          QStringLiteral("-e"), d + QStringLiteral("/error.log"),
                          QStringLiteral("-g"), QStringLiteral("daemon off;")};
    // As root, a master would hand the work to an unprivileged user that
    // cannot read our temporary folders; one process serves a test well.
    if (optionen.arbeiter == 1)
        argumente.last() += QStringLiteral(" master_process off;");
    else
        argumente.last() += QStringLiteral(" user root;");
    prozess.setProcessChannelMode(QProcess::MergedChannels);
    prozess.start(werkzeugPfad(QStringLiteral("nginx")), argumente);
    if (!prozess.waitForStarted(5000)) {
        grund = prozess.errorString();
        return false;
    }
    QElapsedTimer uhr;
    uhr.start();
    while (uhr.elapsed() < 60000) {
        if (prozess.state() == QProcess::NotRunning) break;
        if (laeuftAuf(port)) {
            grund.clear();
            return true;
        }
        QThread::msleep(20);
    }
    if (prozess.state() != QProcess::NotRunning) {
        prozess.kill();
        prozess.waitForFinished();
    }
    QFile log(ordner.filePath(QStringLiteral("error.log")));
    log.open(QIODevice::ReadOnly);
    grund = QStringLiteral("nginx startet nicht: ") + QString::fromLocal8Bit(prozess.readAll()) +
            QString::fromLocal8Bit(log.readAll());
    return false;
}

QString Nginx::basis() const {
    return QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? "https" : "http").arg(port);
}

QString Nginx::caDatei() const {
    return ordner.filePath(QStringLiteral("ca.pem"));
}

QStringList Nginx::zugriffe() const {
    QFile log(ordner.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int Nginx::verbindungen() const {
    QSet<QString> serien;
    for (const QString& zeile : zugriffe())
        serien.insert(zeile.section(QLatin1Char(' '), 0, 0));
    return int(serien.size());
}
