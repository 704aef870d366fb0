#include "dashboard/dashboard.h"
#include "download/download.h"
#include "lyra/lyra.h"
#include "lyra/suche.h"
#include "platform/plattform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Uhr = std::chrono::steady_clock;

const QString ENTPACKT = QStringLiteral("Werks-Image wird entpackt");
const QString PRUEFEN = QStringLiteral("Werks-Image prüfen");
const QString AUFSPIELEN = QStringLiteral("Werks-Image wird aufgespielt");

QString shellAusgabe(const QString& adb, const QString& serie, const QString& befehl) {
    try {
        return Kern::adb(adb, {QStringLiteral("-s"), serie, QStringLiteral("shell"), befehl}, 20)
            .aus;
    } catch (...) {
        return {};
    }
}

// Unpacks the factory image with gunzip into the raw path, checked by its hash.
void entpacke(Stand& stand, const QString& gz, const QString& roh, const QString& sha,
              qint64 groesse, const Takt& takt) {
    stand.schritt(ENTPACKT);
    const QString teil = roh + QStringLiteral(".teil");
    QFile ziel(teil);
    if (!ziel.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw TFFehler(QStringLiteral("Zwischenspeicher nicht beschreibbar."));
    int code = 0;
    {
        Kindprozess::Optionen optionen;
        optionen.ausgabe = {Kindprozess::Anschluss::Fd, ziel.handle()};
        Kindprozess gunzip(Plattform::gunzip(), {QStringLiteral("-c"), gz}, optionen);
        const QString gesamt = Kern::groesse(double(groesse));
        while (gunzip.laeuft()) {
            if (stand.abbruch()) gunzip.beenden();
            const qint64 geschrieben = QFileInfo(teil).size();
            stand.schritt(ENTPACKT,
                          Kern::groesse(double(geschrieben)) + QStringLiteral(" von ") + gesamt,
                          double(geschrieben) * 100 / double(groesse));
            stand.ruhe(takt.lyraEntpackPause);
            if (stand.abbruch()) gunzip.beenden();
        }
        code = gunzip.warte();
    }
    ziel.close();
    stand.pruefeAbbruch();
    if (code != 0 || Kern::sha256(teil, &stand, PRUEFEN) != sha) {
        QFile::remove(teil);
        throw TFFehler(
            QStringLiteral("Das Werks-Image ist beschädigt. Bitte noch einmal starten."));
    }
    QFile::remove(roh);
    QFile fertig(teil);
    if (!fertig.rename(roh)) throw std::runtime_error(fertig.errorString().toStdString());
    stand.log(QStringLiteral("Werks-Image entpackt und geprüft"));
}

// The tool writes its progress unbuffered only with this setting.
void ungepuffert(const QString& upgradeTool) {
    const QString pfad =
        QDir(QFileInfo(upgradeTool).absolutePath()).filePath(QStringLiteral("config.ini"));
    QFile datei(pfad);
    if (!datei.open(QIODevice::ReadOnly)) return;
    QString text = QString::fromUtf8(datei.readAll());
    datei.close();
    const QString setzen = QStringLiteral("stdout_buffer_off=1");
    if (text.contains(QLatin1Char('\n') + setzen)) return;
    text.replace(QStringLiteral("#stdout_buffer_off="), setzen);
    if (!text.contains(setzen)) text += QLatin1Char('\n') + setzen + QLatin1Char('\n');
    QSaveFile neu(pfad);
    if (neu.open(QIODevice::WriteOnly)) {
        neu.write(text.toUtf8());
        neu.commit();
    }
}

// Shows an estimated percentage every few seconds until the tool reports its own.
class Schaetzung {
  public:
    Schaetzung(Stand& stand, const std::atomic<bool>& gemeldet, const Takt& takt)
        : faden([this, &stand, &gemeldet, takt] {
              const auto beginn = Uhr::now();
              std::unique_lock lock(sperre);
              while (!ende) {
                  if (wecker.wait_for(lock, std::chrono::duration<double>(takt.lyraSchaetzPause),
                                      [this] { return ende; }))
                      return;
                  if (gemeldet) continue;
                  const double sekunden =
                      std::chrono::duration<double>(Uhr::now() - beginn).count();
                  lock.unlock();
                  stand.schritt(AUFSPIELEN,
                                QStringLiteral("Das dauert etwa 3 Minuten. USB-Kabel nicht "
                                               "abziehen."),
                                std::min(sekunden / takt.lyraSchaetzDauer * 100, 95.0));
                  lock.lock();
              }
          }) {}
    ~Schaetzung() {
        {
            std::lock_guard lock(sperre);
            ende = true;
        }
        wecker.notify_all();
        faden.join();
    }

  private:
    std::mutex sperre;
    std::condition_variable wecker;
    bool ende = false;
    std::thread faden; // last, so that it starts after the rest exists
};

void flashe(Stand& stand, const QString& upgradeTool, const QString& roh, const Takt& takt) {
    ungepuffert(upgradeTool);
    stand.schritt(AUFSPIELEN,
                  QStringLiteral("Das dauert etwa 3 Minuten. USB-Kabel nicht abziehen."), 0);
    std::atomic<bool> gemeldet = false;
    Kern::LiveErgebnis lauf;
    {
        Schaetzung schaetzung(stand, gemeldet, takt);
        lauf = Kern::prozessLive(
            upgradeTool, {QStringLiteral("uf"), roh}, takt.lyraFlashFrist, stand,
            [&](const QString& zeile) {
                static const QRegularExpression prozent(QStringLiteral("\\(([0-9]{1,3})%\\)"));
                if (zeile.contains(QLatin1Char('%'))) gemeldet = true;
                if (const auto t = prozent.match(zeile); t.hasMatch()) {
                    stand.schritt(zeile.contains(QStringLiteral("Check"))
                                      ? QStringLiteral("Werks-Image wird geprüft")
                                      : AUFSPIELEN,
                                  QStringLiteral("USB-Kabel nicht abziehen."),
                                  t.captured(1).toDouble());
                    return;
                }
                if (!zeile.contains(QLatin1Char('%')))
                    stand.log(QStringLiteral("upgrade_tool: ") + zeile.trimmed());
            });
    }
    stand.pruefeAbbruch();
    if (lauf.code != 0 || !lauf.aus.contains(QStringLiteral("Upgrade firmware ok"))) {
        static const QRegularExpression trenner(QStringLiteral("[\\r\\n]"));
        const QStringList zeilen = lauf.aus.split(trenner, Qt::SkipEmptyParts);
        throw TFFehler(
            QStringLiteral("Das Aufspielen ist nicht fertig geworden (%1). Lyra "
                           "angesteckt lassen und noch einmal starten. Startet sie "
                           "nicht mehr: mit gedrückter USER-Taste anstecken, dann noch "
                           "einmal starten.")
                .arg(zeilen.mid(std::max<qsizetype>(0, zeilen.size() - 2)).join(QLatin1Char(' '))));
    }
}

} // namespace

void Kern::lyraWerkszustand(Stand& stand, const QJsonObject& geraet, const QJsonObject& liste,
                            const QString& basis, const Takt& takt) {
    // Preparation.
    const auto fremd = feld<QJsonObject>(liste, QStringLiteral("fremd"));
    const auto zustand = feld<QJsonObject>(geraet, QStringLiteral("werkszustand"));
    const auto image =
        zustand ? feld<QJsonObject>(*zustand, QStringLiteral("image")) : std::nullopt;
    if (!fremd || !fremd->contains(QStringLiteral("adb_mac")) ||
        !fremd->contains(QStringLiteral("upgrade_tool_mac")) || !image)
        throw TFFehler(
            QStringLiteral("Die Geräteliste enthält noch kein Werks-Image für die Lyra."));
    const QString modell = Lyra::modell(geraet);
    const QString sha =
        feld<QString>(*image, QStringLiteral("sha256_roh")).value_or(QString()).toLower();
    const auto groesse = alsGanzzahl(zahl(*image, QStringLiteral("groesse_roh"), 0));
    static const QRegularExpression shaMuster(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    if (!shaMuster.match(sha).hasMatch() || !groesse || *groesse < 1)
        throw TFFehler(
            QStringLiteral("Die Angaben zum Werks-Image in der Geräteliste sind unvollständig."));
    stand.log(
        QStringLiteral("Lyra auf Werkszustand · Image: ") +
        feld<QString>(*image, QStringLiteral("titel")).value_or(QStringLiteral("Werks-Image")));
    const QString adb = werkzeug(stand, fremd->value(QStringLiteral("adb_mac")), basis,
                                 QStringLiteral("USB-Werkzeug"), takt);
    const QString upgradeTool = werkzeug(stand, fremd->value(QStringLiteral("upgrade_tool_mac")),
                                         basis, QStringLiteral("Bespiel-Werkzeug"), takt);

    // The raw image.
    const QString roh =
        QDir(ordner(QStringLiteral("cache"))).filePath(sha + QStringLiteral(".img"));
    if (!QFileInfo::exists(roh) || sha256(roh, &stand, PRUEFEN) != sha) {
        const QString gz = datei(stand, *image, basis, QStringLiteral("Werks-Image"),
                                 QStringLiteral(".img.gz"), takt);
        entpacke(stand, gz, roh, sha, *groesse, takt);
    }

    // Finding the board.
    stand.schritt(QStringLiteral("Lyra wird gesucht"));
    QStringList modi = rockusb(upgradeTool);
    if (modi.isEmpty()) {
        adbStarten(adb);
        const Lyra::Fund fund = Lyra::suche(stand, adb, upgradeTool, takt);
        modi = fund.modi;
        if (modi.isEmpty() && fund.serien.isEmpty())
            throw TFFehler(QStringLiteral(
                "Keine Lyra gefunden. Die Lyra mit dem USB-C-Kabel an den Mac anstecken, eine "
                "Minute warten und noch einmal starten. Startet sie nicht mehr: USER-Taste "
                "gedrückt halten, USB-Kabel anstecken, Taste nach 3 Sekunden loslassen und noch "
                "einmal starten."));
        if (modi.isEmpty()) {
            const QString serie = Lyra::einzigeLyra(adb, fund.serien, modell);
            static const QRegularExpression kennung(QStringLiteral("ems-[0-9a-f]+"));
            const auto k =
                kennung.match(Kern::adb(adb,
                                        {QStringLiteral("-s"), serie, QStringLiteral("shell"),
                                         QStringLiteral("grep -s '^HARDWARE_ID=' /opt/ems/.env")},
                                        30)
                                  .aus);
            if (k.hasMatch())
                stand.log(
                    QStringLiteral("Diese Lyra war als Plexon %1 eingerichtet").arg(k.captured()));
            stand.schritt(QStringLiteral("Lyra wird in den Bespiel-Modus geschaltet"));
            try {
                Kern::adb(adb,
                          {QStringLiteral("-s"), serie, QStringLiteral("reboot"),
                           QStringLiteral("loader")},
                          30);
            } catch (...) {
            }
            for (int versuch = 0; versuch < takt.lyraLoaderVersuche && modi.isEmpty(); ++versuch) {
                stand.pruefeAbbruch();
                stand.ruhe(takt.lyraLoaderPause);
                stand.pruefeAbbruch();
                modi = rockusb(upgradeTool);
            }
            if (modi.isEmpty())
                throw TFFehler(QStringLiteral(
                    "Die Lyra wechselt nicht in den Bespiel-Modus. USB-Kabel abziehen, USER-Taste "
                    "gedrückt halten, Kabel wieder anstecken, Taste nach 3 Sekunden loslassen und "
                    "noch einmal starten."));
        }
    }
    if (modi.size() > 1)
        throw TFFehler(QStringLiteral("Es sind mehrere Rockchip-Geräte im Bespiel-Modus "
                                      "angesteckt. Bitte nur eine Lyra anstecken."));
    stand.log(QStringLiteral("Lyra im Bespiel-Modus (%1)").arg(modi.first()));

    // Flashing.
    flashe(stand, upgradeTool, roh, takt);

    // Restart and result.
    stand.log(QStringLiteral("Werks-Image aufgespielt (Upgrade firmware ok)"));
    stand.schritt(QStringLiteral("Lyra startet neu"),
                  QStringLiteral("Das dauert etwa eine Minute."));
    QString datum;
    const auto beginn = Uhr::now();
    while (std::chrono::duration<double>(Uhr::now() - beginn).count() < takt.lyraNeustartFrist) {
        stand.pruefeAbbruch();
        stand.ruhe(takt.lyraNeustartPause);
        stand.pruefeAbbruch();
        QStringList serien;
        try {
            serien = lyraSerien(adb);
        } catch (...) {
        }
        if (serien.isEmpty()) continue;
        const QString serie = serien.first();
        if (const auto kernel = kernelDatum(shellAusgabe(adb, serie, QStringLiteral("uname -v"))))
            datum = Lyra::datum(*kernel);
        const QString da =
            shellAusgabe(adb, serie, QStringLiteral("test -e /opt/ems && echo DA || echo WEG"));
        if (da.contains(QStringLiteral("DA")))
            throw TFFehler(QStringLiteral(
                "Die Lyra hat nach dem Aufspielen noch die alte Installation. Bitte melden."));
        if (da.contains(QStringLiteral("WEG"))) break;
    }
    const QString erster =
        datum.isEmpty()
            ? QStringLiteral("Das Werks-Image ist aufgespielt, die Lyra startet neu. ")
            : QStringLiteral("Werks-Image aufgespielt, die Lyra läuft wieder (Stand %1). ")
                  .arg(datum);
    stand.setzeErgebnis(Ergebnis{
        QStringLiteral("Lyra ist im Werkszustand"),
        erster + QStringLiteral("Soll sie wieder ein Plexon werden: im Dashboard bei dieser Box "
                                "„Neuinstallation freigeben“ drücken (falls sie dort schon "
                                "stand) und hier „Einrichten“ starten.")});
}
