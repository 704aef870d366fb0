#include "platform/linux/signatur.h"

#include "core/fehler.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <algorithm>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

namespace Ersatz {

namespace {

constexpr char VERZEICHNIS[] = "verzeichnis";
constexpr char SIGNATUR[] = "signatur";

QByteArray sha256Hex(const QByteArray& daten) {
    return QCryptographicHash::hash(daten, QCryptographicHash::Sha256).toHex();
}

QByteArray dateiHash(const QString& pfad) {
    QFile datei(pfad);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!datei.open(QIODevice::ReadOnly) || !hash.addData(&datei))
        throw TFFehler(QStringLiteral("„%1“ lässt sich nicht lesen.").arg(pfad));
    return hash.result().toHex();
}

QByteArray lies(const QString& pfad) {
    QFile datei(pfad);
    if (!datei.open(QIODevice::ReadOnly)) return {};
    return datei.readAll();
}

// Links followed on one way before it counts as endless, as the kernel does.
constexpr int VERWEISE_HOECHSTENS = 40;

QByteArray verweisZiel(const QString& pfad) {
    QByteArray ziel(PATH_MAX, '\0');
    const ssize_t laenge =
        ::readlink(QFile::encodeName(pfad).constData(), ziel.data(), size_t(ziel.size()));
    if (laenge < 0) throw TFFehler(QStringLiteral("„%1“ lässt sich nicht lesen.").arg(pfad));
    ziel.truncate(laenge);
    return ziel;
}

// Walks the link at `verweis` to its end as the system would, following every
// link on the way (a link to a link, a link through a linked folder). Refused
// when a step climbs above `app`, when it ends at the bundle itself (whose name
// the update changes) or outside it, or when the chain does not end.
void pruefeVerweis(const QString& app, const QString& verweis) {
    const auto hinaus = [&] {
        return TFFehler(
            QStringLiteral("Der Verweis „%1“ führt aus dem App-Paket hinaus.").arg(verweis));
    };
    // The components still to walk, last first, and where the walk stands.
    QStringList offen;
    QString ort = QFileInfo(verweis).absolutePath();
    const auto nimmZiel = [&](const QString& von) {
        const QByteArray ziel = verweisZiel(von);
        if (ziel.startsWith('/')) throw hinaus();
        QStringList teile = QFile::decodeName(ziel).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        std::reverse(teile.begin(), teile.end());
        offen << teile;
    };
    nimmZiel(verweis);
    int verweise = 1;
    while (!offen.isEmpty()) {
        const QString teil = offen.takeLast();
        if (teil == QLatin1String(".")) continue;
        if (teil == QLatin1String("..")) {
            if (ort == app) throw hinaus();
            ort = QFileInfo(ort).absolutePath();
            continue;
        }
        const QString weiter = ort + QLatin1Char('/') + teil;
        if (!QFileInfo(weiter).isSymLink()) {
            ort = weiter;
            continue;
        }
        if (++verweise > VERWEISE_HOECHSTENS)
            throw TFFehler(
                QStringLiteral("Der Verweis „%1“ führt im Kreis und endet nicht.").arg(verweis));
        nimmZiel(weiter);
    }
    if (!ort.startsWith(app + QLatin1Char('/'))) throw hinaus();
}

} // namespace

QString signaturOrdner(const QString& app) {
    return app + QStringLiteral("/Contents/_CodeSignature");
}

QByteArray verzeichnis(const QString& appPfad) {
    const QString app = QDir(appPfad).absolutePath();
    const QStringList oben =
        QDir(app).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (oben != QStringList{QStringLiteral("Contents")})
        throw TFFehler(QStringLiteral("„%1“ ist kein vollständiges App-Paket: außer „Contents“ "
                                      "darf darin nichts liegen.")
                           .arg(app));

    QList<QByteArray> pfade;
    QDirIterator lauf(app + QStringLiteral("/Contents"),
                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    const QString ausgenommen = signaturOrdner(app);
    while (lauf.hasNext()) {
        const QString pfad = lauf.next();
        if (pfad == ausgenommen || pfad.startsWith(ausgenommen + QLatin1Char('/'))) continue;
        pfade << QFile::encodeName(pfad.mid(app.size() + 1));
    }
    std::sort(pfade.begin(), pfade.end());

    QByteArray text;
    for (const QByteArray& relativ : pfade) {
        if (relativ.contains('\n'))
            throw TFFehler(
                QStringLiteral("Ein Dateiname in „%1“ enthält einen Zeilenumbruch.").arg(app));
        const QString pfad = app + QLatin1Char('/') + QFile::decodeName(relativ);
        const QByteArray roh = QFile::encodeName(pfad);
        struct stat info {};
        if (::lstat(roh.constData(), &info) != 0)
            throw TFFehler(QStringLiteral("„%1“ lässt sich nicht lesen.").arg(pfad));
        const QByteArray modus = QByteArray::number(info.st_mode & 07777, 8);
        if (S_ISDIR(info.st_mode)) {
            text += "ordner " + modus + ' ' + relativ + '\n';
        } else if (S_ISREG(info.st_mode)) {
            text += "datei " + modus + ' ' + dateiHash(pfad) + ' ' + relativ + '\n';
        } else if (S_ISLNK(info.st_mode)) {
            pruefeVerweis(app, pfad);
            text += "verweis " + sha256Hex(verweisZiel(pfad)) + ' ' + relativ + '\n';
        } else {
            throw TFFehler(
                QStringLiteral("„%1“ ist weder Ordner noch Datei noch Verweis.").arg(pfad));
        }
    }
    return text;
}

bool signaturGilt(const QByteArray& daten, const QByteArray& signatur, const QString& schluessel) {
    const QByteArray pem = lies(schluessel);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.constData(), int(pem.size())), BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> schl(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (!schl || EVP_PKEY_id(schl.get()) != EVP_PKEY_ED25519)
        throw TFFehler(QStringLiteral("Der Prüfschlüssel „%1“ fehlt oder ist kein "
                                      "Ed25519-Schlüssel. Bitte das Programm neu installieren.")
                           .arg(schluessel));
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, schl.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signatur.constData()),
                            size_t(signatur.size()),
                            reinterpret_cast<const unsigned char*>(daten.constData()),
                            size_t(daten.size())) == 1;
}

void pruefeBuendel(const QString& appPfad, const QString& schluessel) {
    const QString app = QDir(appPfad).absolutePath();
    if (!QFileInfo(app + QStringLiteral("/Contents")).isDir())
        throw TFFehler(QStringLiteral("„%1“ ist kein App-Paket.").arg(appPfad));
    const QString ordner = signaturOrdner(app);
    const QStringList inhalt = QDir(ordner).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (inhalt != QStringList{QString::fromLatin1(SIGNATUR), QString::fromLatin1(VERZEICHNIS)} ||
        !QFileInfo(ordner).isDir() || QFileInfo(ordner).isSymLink())
        throw TFFehler(QStringLiteral("„%1“ ist nicht signiert.").arg(appPfad));
    const QString verzeichnisDatei = ordner + QLatin1Char('/') + QLatin1String(VERZEICHNIS);
    const QString signaturDatei = ordner + QLatin1Char('/') + QLatin1String(SIGNATUR);
    if (QFileInfo(verzeichnisDatei).isSymLink() || QFileInfo(signaturDatei).isSymLink())
        throw TFFehler(QStringLiteral("„%1“ ist nicht signiert.").arg(appPfad));
    const QByteArray gespeichert = lies(verzeichnisDatei);
    if (!signaturGilt(gespeichert, lies(signaturDatei), schluessel))
        throw TFFehler(QStringLiteral("Die Signatur von „%1“ stimmt nicht.").arg(appPfad));
    if (verzeichnis(app) != gespeichert)
        throw TFFehler(
            QStringLiteral("Der Inhalt von „%1“ weicht von seiner Signatur ab.").arg(appPfad));
}

} // namespace Ersatz
