#include "lyra/aufspielen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/faden.h"

namespace {

using Uhr = std::chrono::steady_clock;

const QString AUFSPIELEN = QStringLiteral("Werks-Image wird aufgespielt");
const QString DAUER = QStringLiteral("Das dauert etwa 3 Minuten. USB-Kabel nicht abziehen.");

// The tool writes its progress as it goes only with this setting.
void schalteAusgabeUngepuffert(const QString& upgradeTool) {
    const QString pfad =
        QDir(QFileInfo(upgradeTool).absolutePath()).filePath(QStringLiteral("config.ini"));
    QFile datei(pfad);
    if (!datei.open(QIODevice::ReadOnly)) return;
    const QString text = QString::fromUtf8(datei.readAll());
    datei.close();
    const QString neu = Lyra::mitUngepufferterAusgabe(text);
    if (neu == text) return;
    QSaveFile ziel(pfad);
    if (ziel.open(QIODevice::WriteOnly)) {
        ziel.write(neu.toUtf8());
        ziel.commit();
    }
}

// Shows an estimated percentage every few seconds until the tool reports its
// own; ends when the thread is asked to stop.
Faden schaetze(Stand& stand, const std::atomic<bool>& gemeldet, const Takt& takt) {
    return Faden([&stand, &gemeldet, takt](const Halt& halt) {
        const auto beginn = Uhr::now();
        const auto pause = std::chrono::duration<double>(takt.lyraSchaetzPause);
        std::mutex sperre; // only for the wait, which a stop request cuts short
        std::condition_variable_any wecker;
        for (;;) {
            {
                std::unique_lock lock(sperre);
                halt.warteHoechstens(wecker, lock, pause, [] { return false; });
            }
            if (halt.angefordert()) return;
            if (gemeldet) continue;
            const double sekunden = std::chrono::duration<double>(Uhr::now() - beginn).count();
            stand.schritt(AUFSPIELEN, DAUER,
                          std::min(sekunden / takt.lyraSchaetzDauer * 100, 95.0));
        }
    });
}

// One line of the tool: its percentage is shown, any other line without one logged.
void zeigeZeile(Stand& stand, std::atomic<bool>& gemeldet, const QString& zeile) {
    if (zeile.contains(QLatin1Char('%'))) gemeldet = true;
    if (const auto prozent = Lyra::werkzeugProzent(zeile)) {
        stand.schritt(zeile.contains(QStringLiteral("Check"))
                          ? QStringLiteral("Werks-Image wird geprüft")
                          : AUFSPIELEN,
                      QStringLiteral("USB-Kabel nicht abziehen."), *prozent);
        return;
    }
    if (!zeile.contains(QLatin1Char('%')))
        stand.log(QStringLiteral("upgrade_tool: ") + zeile.trimmed());
}

void pruefeErfolg(const Kern::LiveErgebnis& lauf) {
    if (lauf.code == 0 && lauf.aus.contains(QStringLiteral("Upgrade firmware ok"))) return;
    static const QRegularExpression trenner(QStringLiteral("[\\r\\n]"));
    const QStringList zeilen = lauf.aus.split(trenner, Qt::SkipEmptyParts);
    throw TFFehler(
        QStringLiteral("Das Aufspielen ist nicht fertig geworden (%1). Lyra angesteckt lassen und "
                       "noch einmal starten. Startet sie nicht mehr: mit gedrückter USER-Taste "
                       "anstecken, dann noch einmal starten.")
            .arg(zeilen.mid(std::max<qsizetype>(0, zeilen.size() - 2)).join(QLatin1Char(' '))));
}

} // namespace

QString Lyra::mitUngepufferterAusgabe(const QString& ini) {
    static const QString setzen = QStringLiteral("stdout_buffer_off=1");
    // Group 1: the comment sign of a setting that is switched off.
    static const QRegularExpression einstellung(
        QStringLiteral("^[ \\t]*(#[ \\t]*)?stdout_buffer_off[ \\t]*="));
    QStringList zeilen = ini.split(QLatin1Char('\n'));
    qsizetype aktiv = -1, auskommentiert = -1;
    for (qsizetype i = 0; i < zeilen.size(); ++i) {
        const auto treffer = einstellung.match(zeilen[i]);
        if (!treffer.hasMatch()) continue;
        if (!treffer.hasCaptured(1) && aktiv < 0)
            aktiv = i;
        else if (treffer.hasCaptured(1) && auskommentiert < 0)
            auskommentiert = i;
    }
    if (aktiv < 0 && auskommentiert < 0)
        return ini + QLatin1Char('\n') + setzen + QLatin1Char('\n');
    const qsizetype ziel = aktiv >= 0 ? aktiv : auskommentiert;
    QStringList ergebnis;
    for (qsizetype i = 0; i < zeilen.size(); ++i) {
        const QString& zeile = zeilen[i];
        const auto treffer = einstellung.match(zeile);
        if (i == ziel)
            // A file with CR LF keeps its line ends.
            ergebnis << setzen +
                            (zeile.endsWith(QLatin1Char('\r')) ? QStringLiteral("\r") : QString());
        else if (!treffer.hasMatch() || treffer.hasCaptured(1))
            ergebnis << zeile;
    }
    return ergebnis.join(QLatin1Char('\n'));
}

std::optional<double> Lyra::werkzeugProzent(const QString& zeile) {
    static const QRegularExpression prozent(QStringLiteral("\\(([0-9]{1,3})%\\)"));
    const auto treffer = prozent.match(zeile);
    if (!treffer.hasMatch()) return std::nullopt;
    return std::clamp(treffer.captured(1).toDouble(), 0.0, 100.0);
}

void Lyra::spieleAuf(Stand& stand, const QString& upgradeTool, const QString& roh,
                     const Takt& takt) {
    schalteAusgabeUngepuffert(upgradeTool);
    stand.schritt(AUFSPIELEN, DAUER, 0);
    std::atomic<bool> gemeldet = false;
    Kern::LiveErgebnis lauf;
    {
        // Stopped and joined on every way out of this block.
        const Faden schaetzung = schaetze(stand, gemeldet, takt);
        lauf = Kern::prozessLive(
            upgradeTool, {QStringLiteral("uf"), roh}, takt.lyraFlashFrist, stand,
            [&](const QString& zeile) { zeigeZeile(stand, gemeldet, zeile); }, takt);
    }
    stand.pruefeAbbruch();
    pruefeErfolg(lauf);
}
