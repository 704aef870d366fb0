#pragma once

#include "tests/support/lyra/lyraattrappe.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

// Everything a Lyra job meets, in one folder: a device list with a Lyra entry
// "lyra" (TORVIFLASH_QUELLE points at `quelle()`), the tool archives as
// production delivers them (adb: a wrapper that runs the real client on a
// private server port with its own HOME; upgrade_tool: a wrapper around the
// scripted tool), the first-start files, a factory image, and the simulated
// boards. The adb server it starts is killed when the object goes.
class Lyrawerkstatt {
  public:
    explicit Lyrawerkstatt(const QString& ordner);
    ~Lyrawerkstatt();
    Lyrawerkstatt(const Lyrawerkstatt&) = delete;
    Lyrawerkstatt& operator=(const Lyrawerkstatt&) = delete;

    // Empty when everything is in place; else what is missing.
    QString fehler() const { return fehler_; }

    QString quelle() const;
    // Writes manifest.json: the Lyra entry with `geraet` merged over its
    // defaults (a null value removes a key), and the list's own keys with
    // `liste` merged over them.
    bool schreibeListe(const QJsonObject& geraet = {}, const QJsonObject& liste = {});
    // The config.ini that comes with upgrade_tool (writes the archive and the list anew).
    bool setzeWerkzeugKonfiguration(const QByteArray& ini);
    // The compressed factory image as listed (replace it to list another).
    void setzeWerksImage(const QByteArray& gz, const QByteArray& roh);
    QByteArray werksImage() const { return roh; }
    QString werksSha() const;
    QByteArray skript() const { return skript_; }
    QByteArray dienst() const { return dienst_; }

    // Plugs in a simulated board described by `beschreibung` (see brett.h):
    // it starts on a free port and, unless it starts in loader mode, is
    // connected to the adb server and waited for. The first board's folder is
    // the one the scripted upgrade_tool serves.
    LyraAttrappe* stecke(const QJsonObject& beschreibung);
    LyraAttrappe* brett(int nummer = 0) { return bretter.value(nummer).get(); }
    // Unplugs every board and forgets it at the adb server.
    void zieheAlle();

    // Runs the adb client on the private server.
    QByteArray adb(const QStringList& argumente) const;
    QString adbWrapper() const;
    // The scripted upgrade_tool for the first board, outside any archive.
    QString upgradeWrapper() const;
    quint16 adbPort() const { return port; }

  private:
    QString ordner_;
    QString fehler_;
    quint16 port = 0;
    QByteArray skript_, dienst_, roh, gz;
    QByteArray konfiguration = "[Setting]\nlog_level=INFO\n#stdout_buffer_off=\nlanguage=en\n";
    QList<std::shared_ptr<LyraAttrappe>> bretter;

    QString pfad(const QString& name) const;
    QJsonObject eintrag(const QString& datei, const QByteArray& inhalt) const;
    void legeWerkzeugeAn();
    void packeUpgradeTool();
};
