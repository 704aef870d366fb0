#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

// What a simulated Lyra answers to one shell command line.
struct ShellAntwort {
    QByteArray aus;
    QByteArray fehler;
    int code = 0;
    bool trennen = false; // the board is unplugged at this command
};

// A file on the simulated board.
struct BrettDatei {
    QByteArray inhalt;
    int modus = 0644;
};

// The simulated board's Linux system, described by a JSON object (see
// beschreibung.md next to this file). Thread-safe: the adb side and the test
// read and change it at the same time.
class Brett {
  public:
    explicit Brett(const QJsonObject& beschreibung = {});

    ShellAntwort shell(const QString& befehl);
    // A pushed file; the failure text the board gives, or nothing.
    std::optional<QString> empfange(const QString& pfad, int modus, const QByteArray& inhalt);
    // Mode and size as the sync protocol's STAT reports them (0, 0: missing).
    std::pair<quint32, quint32> stat(const QString& pfad) const;
    // The flash replaced the system: the old installation goes unless the
    // description keeps it, and the new kernel answers.
    void geflasht();
    // The next status read reports `schritt`, which then repeats as the
    // description's last step does: a test holds the board at a step until it
    // has seen what it waits for.
    void weiter(const QJsonObject& schritt);

    QStringList befehle() const;   // every shell command line, in order
    QStringList unbekannt() const; // the ones the board did not recognise
    QMap<QString, BrettDatei> dateien() const;
    std::optional<QString> beitrittscode() const; // what the install command stored
    bool eingerichtet() const;                    // the install command ran
    int statusGelesen() const;                    // reads of the status file
    QJsonObject beschreibung() const;

  private:
    mutable std::mutex sperre;
    QJsonObject bild;
    QString env;
    QString uname;
    QMap<QString, BrettDatei> dateien_;
    QStringList befehle_;
    QStringList unbekannt_;
    std::optional<QString> code;
    bool installiert = false;
    int gelesen = 0; // status reads since the install

    QJsonObject schritt(int index) const;
    ShellAntwort installiere(const std::optional<QString>& beitritt);
};
