// A scripted stand-in for Rockchip's upgrade_tool, which cannot run here. It
// shares the simulated board's folder with the board simulator:
//   upgrade-attrappe --brett DIR --ordner TOOLDIR LD
//   upgrade-attrappe --brett DIR --ordner TOOLDIR uf IMAGE
// "LD" lists the board when its "modus" is loader or maskrom (plus the
// description's "weitere_loader" devices). "uf" prints the description's
// "flash" lines, leaves "geflasht" (the image's SHA-256) and sets the board's
// mode afterwards. Unless the last active stdout_buffer_off setting in
// TOOLDIR/config.ini is 1, the output comes only at the end, as with the real
// tool's buffering. A tool that hangs ("ld_haengt", "flash"/"haengt") ignores
// SIGTERM, as does a helper it starts; both write their process ids to
// "werkzeug-pids" and end on their own only after two minutes, leaving
// "von_selbst" behind.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>
#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

QByteArray lies(const QString& pfad) {
    QFile f(pfad);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void schreibe(const QString& pfad, const QByteArray& inhalt) {
    QSaveFile f(pfad);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(inhalt);
        f.commit();
    }
}

QStringList standardZeilen() {
    QStringList z{"Loading firmware...",
                  "Support Type:RK3506\tFW Ver:1.0.00\tFW Time:2026-10-14 10:23:45",
                  "Loader ver:1.01\tLoader Time:2026-10-14 10:20:11",
                  "Start to upgrade firmware...",
                  "Download Boot Start",
                  "Download Boot Success",
                  "Wait For Maskrom Start",
                  "Wait For Maskrom Success",
                  "Download Firmware Start"};
    for (int p = 0; p <= 100; p += 25)
        z << QStringLiteral("Download Image... (%1%)\r").arg(p);
    z << "Download Firmware Success"
      << "Check Image Start";
    for (int p = 0; p <= 100; p += 50)
        z << QStringLiteral("Check Image... (%1%)\r").arg(p);
    z << "Check Image Success"
      << "Upgrade firmware ok.";
    return z;
}

// Whether the last active stdout_buffer_off line says 1.
bool ungepuffert(const QByteArray& ini) {
    QByteArray wert;
    for (const QByteArray& roh : ini.split('\n')) {
        const QByteArray zeile = roh.trimmed();
        const qsizetype gleich = zeile.indexOf('=');
        if (gleich > 0 && zeile.left(gleich).trimmed() == "stdout_buffer_off")
            wert = zeile.mid(gleich + 1).trimmed();
    }
    return wert == "1";
}

// Deaf to the request to end, with a helper that is deaf too, for two minutes.
int haenge(const QDir& dir) {
    std::signal(SIGTERM, SIG_IGN);
    const pid_t helfer = ::fork();
    if (helfer == 0) {
        ::sleep(120);
        ::_exit(0);
    }
    QFile pids(dir.filePath("werkzeug-pids"));
    if (pids.open(QIODevice::Append))
        pids.write(QByteArray::number(::getpid()) + '\n' + QByteArray::number(helfer) + '\n');
    pids.close();
    QThread::sleep(120);
    schreibe(dir.filePath("von_selbst"), "ja\n");
    return 1;
}

// Holds the output back until the test has seen what it waits for.
void warteAufFreigabe(const QDir& dir, const QString& name = QStringLiteral("freigabe")) {
    for (int i = 0; i < 12000 && !QFile::exists(dir.filePath(name)); ++i)
        QThread::msleep(10);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList a = app.arguments().mid(1);
    QString brett, ordner;
    while (a.size() >= 2 && a[0].startsWith(QLatin1String("--"))) {
        (a[0] == QLatin1String("--brett") ? brett : ordner) = a[1];
        a = a.mid(2);
    }
    const QDir dir(brett);
    const QJsonObject bild = QJsonDocument::fromJson(lies(dir.filePath("brett.json"))).object();
    const QString modus = QString::fromUtf8(lies(dir.filePath("modus"))).trimmed();
    const bool da = modus == QLatin1String("loader") || modus == QLatin1String("maskrom");

    if (a.value(0) == QLatin1String("LD")) {
        if (bild.value("ld_haengt").toBool()) return haenge(dir);
        QByteArray text = "Program Log will save in the /root/upgrade_tool/log/\n";
        int nr = 0;
        const auto geraet = [&](const char* wort) {
            ++nr;
            text += "DevNo=" + QByteArray::number(nr) + "\tVid=0x2207,Pid=0x350b,LocationID=10" +
                    QByteArray::number(nr) + "\tMode=" + wort + "\tSerialNo=\n";
        };
        if (da) geraet(modus == QLatin1String("loader") ? "Loader" : "Maskrom");
        for (int i = 0; i < bild.value("weitere_loader").toInt(); ++i)
            geraet("Loader");
        if (nr == 0) text += "not found any devices!\n";
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }

    if (a.value(0) != QLatin1String("uf") || a.size() != 2) {
        std::fputs("Usage: upgrade_tool [LD|uf FIRMWARE]\n", stdout);
        return 1;
    }
    if (!da) {
        std::fputs("not found any devices!\n", stdout);
        return 1;
    }
    const bool sofort = ungepuffert(lies(QDir(ordner).filePath("config.ini")));
    const QJsonObject flash = bild.value("flash").toObject();
    if (flash.value("haengt").toBool()) {
        std::fputs("Loading firmware...\n", stdout);
        std::fflush(stdout);
        return haenge(dir);
    }
    if (flash.value("freigabe").toBool()) warteAufFreigabe(dir);
    QStringList zeilen = standardZeilen();
    if (flash.contains("zeilen")) {
        zeilen.clear();
        for (const QJsonValue& z : flash.value("zeilen").toArray())
            zeilen << z.toString();
    }
    QThread::msleep(ulong(flash.value("vorlauf_ms").toInt(0)));
    // Lines after which the tool waits until the test has seen them ("weiter-N").
    const QJsonArray halteNach = flash.value("halte_nach").toArray();
    QByteArray gepuffert;
    for (qsizetype n = 0; n < zeilen.size(); ++n) {
        const QString& z = zeilen[n];
        // Progress lines end in a carriage return only, as the real tool's do.
        const QByteArray zeile = z.toUtf8() + (z.endsWith('\r') ? "" : "\n");
        if (sofort) {
            std::fwrite(zeile.constData(), 1, size_t(zeile.size()), stdout);
            std::fflush(stdout);
        } else {
            gepuffert += zeile;
        }
        QThread::msleep(ulong(flash.value("pause_ms").toInt(5)));
        if (halteNach.contains(int(n))) warteAufFreigabe(dir, QStringLiteral("weiter-%1").arg(n));
    }
    std::fwrite(gepuffert.constData(), 1, size_t(gepuffert.size()), stdout);
    std::fflush(stdout);

    const int code = flash.value("code").toInt(0);
    if (code == 0 && !flash.value("kein_neustart").toBool()) {
        QFile image(a[1]);
        QCryptographicHash sha(QCryptographicHash::Sha256);
        if (image.open(QIODevice::ReadOnly)) sha.addData(&image);
        const QByteArray summe = sha.result().toHex();
        QFile protokoll(dir.filePath("flashprotokoll"));
        if (protokoll.open(QIODevice::Append)) protokoll.write(summe + '\n');
        schreibe(dir.filePath("geflasht"), summe + '\n');
        schreibe(dir.filePath("modus"), flash.value("danach").toString("linux").toUtf8() + '\n');
    }
    return code;
}
