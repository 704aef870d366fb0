#include "platform/plattform.h"
#include "sdcard/sdcard.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cerrno>

#include <fcntl.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/file.h>

// Which join codes went onto proven cards, and when. A line per code:
// the seconds since 1970 and the code's HMAC-SHA256 in hex. The code itself
// is nowhere: without the key, which only the user can read, the record
// does not tell which codes were written.

namespace {

constexpr int SCHLUESSEL_BYTES = 32;

TFFehler nichtLesbar(const QString& pfad, const QString& grund) {
    return TFFehler(QStringLiteral("Die Liste der geschriebenen Beitrittscodes lässt sich nicht "
                                   "lesen (%1: %2). Bitte den Datenordner prüfen und noch einmal "
                                   "starten.")
                        .arg(pfad, grund));
}

TFFehler nichtSchreibbar(const QString& pfad, const QString& grund) {
    return TFFehler(QStringLiteral("%1 lässt sich nicht schreiben (%2). Bitte den Datenordner "
                                   "prüfen.")
                        .arg(pfad, grund));
}

// Held while the record is read and rewritten: the app and the command line,
// and the cards of one job, may note codes at the same time.
class Buchsperre {
  public:
    Buchsperre() {
        const QString pfad = sperrDatei(QStringLiteral("codes"));
        datei = Fd(::open(QFile::encodeName(pfad).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!datei.offen()) throw nichtSchreibbar(pfad, Plattform::fehlertext(errno));
        while (::flock(datei.get(), LOCK_EX) != 0)
            if (errno != EINTR) throw nichtSchreibbar(pfad, Plattform::fehlertext(errno));
    }

  private:
    Fd datei; // closing it lets go
};

// The whole file; nothing when there is none.
std::optional<QByteArray> lies(const QString& pfad) {
    QFile datei(pfad);
    if (!datei.exists()) return std::nullopt;
    if (!datei.open(QIODevice::ReadOnly)) throw nichtLesbar(pfad, datei.errorString());
    return datei.readAll();
}

// Replaces the file in one step, readable by the user alone.
void ersetze(const QString& pfad, const QByteArray& inhalt) {
    QSaveFile datei(pfad);
    if (!datei.open(QIODevice::WriteOnly) ||
        !datei.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        datei.write(inhalt) != inhalt.size() || !datei.commit())
        throw nichtSchreibbar(pfad, datei.errorString());
}

// The record's key. A record without its key cannot be read; only a new
// record gets a new key.
QByteArray schluessel(bool buchDa) {
    const QString pfad = Kern::codeSchluesselDatei();
    const auto da = lies(pfad);
    if (da && da->size() == SCHLUESSEL_BYTES) return *da;
    if (da || buchDa)
        throw TFFehler(
            QStringLiteral("Der Schlüssel %1 der Liste der geschriebenen Beitrittscodes fehlt "
                           "oder ist beschädigt. Bitte ihn und %2 löschen; Torvi Flash beginnt "
                           "dann eine neue Liste und kennt die früher geschriebenen Codes nicht "
                           "mehr.")
                .arg(pfad, Kern::codebuchDatei()));
    QByteArray neu(SCHLUESSEL_BYTES, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(neu.data()), SCHLUESSEL_BYTES) != 1)
        throw nichtSchreibbar(pfad, QStringLiteral("kein Zufall verfügbar"));
    ersetze(pfad, neu);
    return neu;
}

QByteArray merkmal(const QByteArray& schluessel, const QString& code) {
    const QByteArray text = code.toLatin1();
    unsigned char wert[EVP_MAX_MD_SIZE];
    unsigned int laenge = 0;
    if (!HMAC(EVP_sha256(), schluessel.constData(), int(schluessel.size()),
              reinterpret_cast<const unsigned char*>(text.constData()), size_t(text.size()), wert,
              &laenge))
        throw TFFehler(QStringLiteral("Der Beitrittscode lässt sich nicht prüfen. Bitte noch "
                                      "einmal starten."));
    return QByteArray(reinterpret_cast<const char*>(wert), int(laenge)).toHex();
}

// The last time the record names `zeichen`; nothing when never.
std::optional<QDateTime> zuletzt(const QByteArray& buch, const QByteArray& zeichen) {
    std::optional<qint64> sekunden;
    for (const QByteArray& zeile : buch.split('\n')) {
        const QList<QByteArray> teile = zeile.split(' ');
        if (teile.size() != 2 || teile[1] != zeichen) continue;
        bool ok = false;
        const qint64 s = teile[0].toLongLong(&ok);
        if (ok && (!sekunden || s > *sekunden)) sekunden = s;
    }
    if (!sekunden) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*sekunden);
}

} // namespace

QString Kern::codebuchDatei() {
    return QDir(ordner()).filePath(QStringLiteral("codes.txt"));
}

QString Kern::codeSchluesselDatei() {
    return QDir(ordner()).filePath(QStringLiteral("codeschluessel"));
}

std::optional<QDateTime> Kern::codeGeschrieben(const QString& code) {
    const auto buch = lies(codebuchDatei());
    if (!buch || buch->isEmpty()) return std::nullopt;
    return zuletzt(*buch, merkmal(schluessel(true), code));
}

void Kern::codeVermerken(const QString& code) {
    const Buchsperre sperre;
    QByteArray buch = lies(codebuchDatei()).value_or(QByteArray());
    const QByteArray zeichen = merkmal(schluessel(!buch.isEmpty()), code);
    if (!buch.isEmpty() && !buch.endsWith('\n')) buch += '\n';
    buch += QByteArray::number(QDateTime::currentSecsSinceEpoch()) + ' ' + zeichen + '\n';
    ersetze(codebuchDatei(), buch);
}

QString Kern::schonGeschrieben(const QDateTime& wann) {
    const QDateTime ortszeit = wann.toLocalTime();
    return QStringLiteral("Diesen Beitrittscode hat Torvi Flash am %1 um %2 schon auf eine Karte "
                          "geschrieben.")
        .arg(tf(QStringLiteral("dd.MM.yyyy")).text(ortszeit),
             tf(QStringLiteral("HH:mm")).text(ortszeit));
}
