#include "tests/support/programmlauf.h"

#include <QStandardPaths>

QString Programmlauf::meldung() const {
    const QString grund = code == -1 && fehler.isEmpty()
                              ? QStringLiteral("startet nicht, stürzt ab oder endet nicht")
                              : QString::fromLocal8Bit(fehler).trimmed();
    return befehl + QStringLiteral(": ") + grund;
}

QString werkzeugPfad(const QString& name) {
    const QString pfad = QStandardPaths::findExecutable(name);
    if (!pfad.isEmpty()) return pfad;
    return QStandardPaths::findExecutable(name,
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                           QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

QStringList alsNiemand() {
    const QString setsid = werkzeugPfad(QStringLiteral("setsid"));
    const QString setpriv = werkzeugPfad(QStringLiteral("setpriv"));
    if (setsid.isEmpty() || setpriv.isEmpty()) return {};
    // --wait: a caller that leads its own process group makes setsid fork, and
    // its result must still be the program's.
    return {setsid,
            QStringLiteral("--wait"),
            setpriv,
            QStringLiteral("--reuid=65534"),
            QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups")};
}

QProcessEnvironment umgebungMit(const Umgebung& zusatz) {
    QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, wert] : zusatz) {
        if (wert.isNull())
            umgebung.remove(name);
        else
            umgebung.insert(name, wert);
    }
    return umgebung;
}

QString letzteZeile(const QByteArray& aus) {
    return QString::fromUtf8(aus.trimmed().split('\n').last());
}

Programmlauf starteProgramm(const QStringList& argumente, const Umgebung& zusatz, int sekunden) {
    return starte(QStringLiteral(TORVI_PROGRAMM), argumente, zusatz, {}, sekunden);
}
