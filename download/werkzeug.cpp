#include "download/dateicache.h"
#include "download/download.h"
#include "download/speicherfehler.h"
#include "platform/plattform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace {

// Written last into a tool folder, holding the archive's checksum. A folder
// without it was not unpacked to its end, or by an earlier version in place,
// where an interrupted run left a start file before the rest.
const QString FERTIG = QStringLiteral(".torviflash-fertig");

bool ausfuehrbar(const QString& pfad) {
    const QFileInfo info(pfad);
    return info.isFile() && info.isExecutable();
}

// True when the file, with every link on the way followed, lies in `ordner`.
bool drinnen(const QString& pfad, const QString& ordner) {
    const QString echt = QFileInfo(pfad).canonicalFilePath();
    const QString wurzel = QFileInfo(ordner).canonicalFilePath();
    return !echt.isEmpty() && !wurzel.isEmpty() && echt.startsWith(wurzel + QLatin1Char('/'));
}

bool vollstaendig(const QString& ordner, const QString& pruefsumme) {
    QFile marke(QDir(ordner).filePath(FERTIG));
    return marke.open(QIODevice::ReadOnly) && marke.read(128) == pruefsumme.toLatin1();
}

// The marker of a complete folder; errno when it cannot be written.
int markieren(const QString& ordner, const QString& pruefsumme) {
    const Fd marke(::open(QFile::encodeName(QDir(ordner).filePath(FERTIG)).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!marke.offen()) return errno;
    const QByteArray inhalt = pruefsumme.toLatin1();
    return schreibeAlles(marke.get(), inhalt.constData(), inhalt.size());
}

// A link or file is removed itself, never what a link points to.
void entferne(const QString& pfad) {
    const QFileInfo info(pfad);
    if (info.isDir() && !info.isSymLink())
        QDir(pfad).removeRecursively();
    else
        QFile::remove(pfad);
}

struct Auspacken {
    QString name;
    QString archiv;
    QString pruefsumme;
    QString ordner; // where the tool lies once complete
    QString start;
    QString hinaus; // the sentence for a start file outside the folder
};

QString gesichert(const Auspacken& a, int fehlerNummer) {
    return a.name + QStringLiteral(": Auspacken fehlgeschlagen. ") +
           nichtGesichert(fehlerNummer, QFileInfo(a.archiv).size());
}

// Unpacks beside the final folder and renames the whole into place only once
// it is complete and on the disk: after a kill or a power cut the tool's name
// shows the old folder, none, or the complete new one.
void auspacken(const Auspacken& a) {
    const QString neu = a.ordner + QStringLiteral(".neu");
    entferne(neu); // left by an interrupted run; the lock keeps out a running one
    auto aufraeumen = qScopeGuard([&] { entferne(neu); });
    const Kern::ProzessErgebnis lauf =
        Kern::prozess(Plattform::systemwerkzeug(QStringLiteral("ditto")),
                      {QStringLiteral("-x"), QStringLiteral("-k"), a.archiv, neu}, 120);
    if (lauf.code != 0)
        throw TFFehler(a.name + QStringLiteral(": Auspacken fehlgeschlagen. ") + lauf.fehler);

    const QString startDatei = QDir(neu).filePath(a.start);
    const QFileInfo info(startDatei);
    if (info.exists() && !drinnen(startDatei, neu)) throw TFFehler(a.hinaus);
    if (info.isFile() && !info.isExecutable())
        QFile::setPermissions(startDatei, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther);
    if (!ausfuehrbar(startDatei))
        throw TFFehler(a.name + QStringLiteral(": Startdatei fehlt im Paket."));

    if (const int fehler = markieren(neu, a.pruefsumme)) throw TFFehler(gesichert(a, fehler));
    if (!Plattform::baumFlush(neu)) throw TFFehler(gesichert(a, errno));

    entferne(a.ordner);
    if (::rename(QFile::encodeName(neu).constData(), QFile::encodeName(a.ordner).constData()) != 0)
        throw TFFehler(a.name + QStringLiteral(": Auspacken fehlgeschlagen. Der Werkzeugordner "
                                               "lässt sich nicht anlegen (%1). Bitte den "
                                               "Datenordner prüfen und noch einmal starten.")
                                    .arg(Plattform::fehlertext(errno)));
    aufraeumen.dismiss();
    if (!Plattform::ordnerFlush(QFileInfo(a.ordner).absolutePath()))
        throw TFFehler(gesichert(a, errno));
}

} // namespace

QString Kern::werkzeug(Stand& stand, const QJsonValue& eintrag, const QString& basis,
                       const QString& name, const Takt& takt) {
    const QString archiv = datei(stand, eintrag, basis, name, QStringLiteral(".zip"), takt);
    const QString pruefsumme = QFileInfo(archiv).completeBaseName();
    const QString ordnerName = pruefsumme.left(12);
    const QString werkzeugOrdner = QDir(ordner(QStringLiteral("werkzeug"))).filePath(ordnerName);

    const auto start = feld<QString>(eintrag, QStringLiteral("start"));
    if (!start) throw TFFehler(name + QStringLiteral(": Startdatei fehlt in der Geräteliste."));
    const QString hinaus = name + QStringLiteral(": Die Startdatei „%1“ liegt außerhalb des "
                                                 "Werkzeugordners. Bitte die Geräteliste "
                                                 "berichtigen lassen.")
                                      .arg(*start);
    // The program we are about to run must come from the unpacked archive.
    if (Geraete::verlaesstOrdner(*start)) throw TFFehler(hinaus);
    const QString startDatei = QDir(werkzeugOrdner).filePath(*start);

    // Two jobs that unpack the same tool would share its folder.
    const Dateisperre sperre = Dateicache::sperren(
        stand, QStringLiteral("werkzeug-") + ordnerName,
        QStringLiteral("%1: Ein anderer Auftrag packt dieses Werkzeug gerade aus. Es geht weiter, "
                       "sobald er fertig ist.")
            .arg(name));
    // The folder's links count as they are on disk, not as their text reads.
    const auto brauchbar = [&] {
        return ausfuehrbar(startDatei) && drinnen(startDatei, werkzeugOrdner);
    };
    if (vollstaendig(werkzeugOrdner, pruefsumme) && brauchbar()) return startDatei;

    auspacken({name, archiv, pruefsumme, werkzeugOrdner, *start, hinaus});
    // A link that named the unpacking folder's path leads nowhere now.
    if (!brauchbar()) {
        const bool fehlt = !QFileInfo::exists(startDatei) || drinnen(startDatei, werkzeugOrdner);
        entferne(werkzeugOrdner);
        throw TFFehler(fehlt ? name + QStringLiteral(": Startdatei fehlt im Paket.") : hinaus);
    }
    return startDatei;
}
