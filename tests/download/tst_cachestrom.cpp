#include "tests/support/karten/boximage.h"
#include "tests/support/karten/kartenliste.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/nginx/nginx.h"
#include "tests/support/programmlauf.h"
#include "tests/support/strom/absturz.h"
#include "tests/support/strom/stromspeicher.h"
#include "tests/support/testdaten.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <utility>

#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1048576;
const QString PLATTE = QStringLiteral("cache.img");
constexpr quint32 SAAT = 51;
// A whole job; generous, the test is not about time.
constexpr int FRIST = 900;

using Testdaten::lies;

// An ext4 file system on a loop device whose image lies on a recording
// store, mounted for the lifetime of the object.
class Cacheplatte {
  public:
    // `datei` is the image as the store serves it.
    explicit Cacheplatte(const QString& datei) {
        const Programmlauf lauf = starte(QStringLiteral("losetup"),
                                         {QStringLiteral("-f"), QStringLiteral("--show"), datei});
        if (!lauf.ok()) {
            fehler_ = lauf.meldung();
            return;
        }
        geraet_ = QString::fromLocal8Bit(lauf.aus).trimmed();
        if (::mount(QFile::encodeName(geraet_).constData(),
                    QFile::encodeName(punkt_.path()).constData(), "ext4", 0, nullptr) != 0) {
            fehler_ = QStringLiteral("ext4 auf %1 nicht einhängbar").arg(geraet_);
            return;
        }
        eingehaengt_ = true;
    }
    ~Cacheplatte() { aushaengen(); }
    Cacheplatte(const Cacheplatte&) = delete;
    Cacheplatte& operator=(const Cacheplatte&) = delete;

    QString fehler() const { return fehler_; }
    QString punkt() const { return punkt_.path(); }

    // Writes a file of its own and makes it durable, as any program may.
    bool sichere(const QString& name, const QByteArray& inhalt) const {
        QFile f(QDir(punkt()).filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(inhalt) == inhalt.size() && f.flush() &&
               ::fsync(f.handle()) == 0;
    }

    // Unmounted, the file system has written all it holds; the device goes too.
    bool aushaengen() {
        if (eingehaengt_ && ::umount2(QFile::encodeName(punkt()).constData(), 0) != 0) return false;
        eingehaengt_ = false;
        if (!geraet_.isEmpty()) starte(QStringLiteral("losetup"), {QStringLiteral("-d"), geraet_});
        geraet_.clear();
        return true;
    }

  private:
    QTemporaryDir punkt_{QStringLiteral("/dev/shm/tf-cacheplatte-XXXXXX")};
    QString geraet_;
    QString fehler_;
    bool eingehaengt_ = false;
};

// Judges states of the file system after a cut: the journal replayed by
// e2fsck on a copy, every file of the cache named by a checksum must hold
// exactly the bytes of that checksum, or be absent. Part files may hold
// anything.
class Cacherichter {
  public:
    // `cache`: the cache folder inside the file system.
    explicit Cacherichter(const QString& cache) : cache_(cache) {}

    std::optional<QString> falsch(const QByteArray& zustand) {
        const size_t schluessel = qHash(zustand);
        if (const auto it = urteile_.constFind(schluessel); it != urteile_.constEnd()) return *it;
        const std::optional<QString> urteil = pruefe(zustand);
        urteile_.insert(schluessel, urteil);
        return urteil;
    }

  private:
    QString cache_;
    QTemporaryDir ordner_{QStringLiteral("/dev/shm/tf-cacherichter-XXXXXX")};
    QHash<size_t, std::optional<QString>> urteile_;

    std::optional<QString> pruefe(const QByteArray& zustand) const {
        const QString abbild =
            Testdaten::schreibe(ordner_.filePath(QStringLiteral("z.img")), zustand);
        // 0: clean, 1: repaired; 4 and more: errors left.
        const Programmlauf fsck = starte(QStringLiteral("e2fsck"), {QStringLiteral("-fy"), abbild});
        if (fsck.code < 0 || fsck.code >= 4)
            return QStringLiteral("e2fsck lässt Fehler zurück: ") + fsck.meldung();
        const QString raus = ordner_.filePath(QStringLiteral("raus"));
        QDir(raus).removeRecursively();
        QDir().mkpath(raus);
        starte(QStringLiteral("debugfs"),
               {QStringLiteral("-R"), QStringLiteral("rdump %1 %2").arg(cache_, raus), abbild});
        static const QRegularExpression benannt(QStringLiteral("^([0-9a-f]{64})\\."));
        QDirIterator dateien(raus, QDir::Files, QDirIterator::Subdirectories);
        while (dateien.hasNext()) {
            const QString pfad = dateien.next();
            const auto name = benannt.match(QFileInfo(pfad).fileName());
            if (!name.hasMatch() || pfad.endsWith(QStringLiteral(".teil"))) continue;
            const QByteArray inhalt = lies(pfad);
            if (Testdaten::sha(inhalt) != name.captured(1))
                return QStringLiteral("%1 hält %2 Bytes, die nicht zu seinem Namen passen")
                    .arg(QFileInfo(pfad).fileName())
                    .arg(inhalt.size());
        }
        return std::nullopt;
    }
};

} // namespace

// A power cut while the image is fetched into the cache and a job then
// fails: the cache folder lies on an ext4 file system whose writes and
// flushes are recorded; every crash state, its journal replayed, must hold
// under a checksum's name either nothing or exactly those bytes.
class TestCacheStrom : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit{QStringLiteral("/dev/shm/tf-cachestrom-XXXXXX")};

  private slots:
    void initTestCase() {
        if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
        if (const auto grund = stromspeicherFehlt()) QSKIP(qPrintable(*grund));
        if (!Nginx::vorhanden()) QSKIP("nginx fehlt; scripts/setup installiert es.");
        for (const char* name : {"e2fsck", "debugfs"})
            if (werkzeugPfad(QString::fromLatin1(name)).isEmpty())
                QSKIP(qPrintable(
                    QStringLiteral("Das Werkzeug %1 fehlt; scripts/setup installiert es.")
                        .arg(QString::fromLatin1(name))));
        QVERIFY(arbeit.isValid());
    }

    void cacheEintragIstGanzOderFehlt() {
        const QString bildOrdner = arbeit.filePath(QStringLiteral("bild"));
        const QString quelle = arbeit.filePath(QStringLiteral("quelle"));
        QVERIFY(QDir().mkpath(bildOrdner));
        Bauplan plan;
        plan.mib = 20;
        plan.datenAbMib = {17, 18};
        const Boximage bild = baueBoximage(bildOrdner, plan);
        QVERIFY2(bild.fehler.isEmpty(), qPrintable(bild.fehler));
        QVERIFY(legeImageAb(quelle, bild));
        QVERIFY(schreibeGeraeteliste(quelle, QJsonArray{sdEintrag(bild)}));
        Nginx server({.wurzel = quelle});
        QVERIFY2(server.fehler().isEmpty(), qPrintable(server.fehler()));

        // A fresh file system, made before the recording starts.
        Stromspeicher speicher;
        QVERIFY2(speicher.bereit(), qPrintable(speicher.fehler()));
        const QString roh = speicher.quelle(PLATTE);
        {
            QFile f(roh);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(48 * MiB));
        }
        const Programmlauf mkfs =
            starte(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), roh});
        QVERIFY2(mkfs.ok(), qPrintable(mkfs.meldung()));
        const QByteArray frisch = lies(roh);
        const qint64 marke = speicher.marke(PLATTE);

        // The job downloads the image, then finds the card write-protected.
        TESTKARTE(karte, Kartenwunsch{.bytes = 64 * MiB, .nurLesen = true});
        {
            Cacheplatte platte(QDir(speicher.punkt()).filePath(PLATTE));
            QVERIFY2(platte.fehler().isEmpty(), qPrintable(platte.fehler()));
            const QString daten = QDir(platte.punkt()).filePath(QStringLiteral("daten"));
            QVERIFY(QDir().mkpath(daten));
            const Programmlauf lauf =
                starteProgramm({"--virtuell", "--auftrag", "box", "--ziel", karte.disk()},
                               {{"TORVIFLASH_QUELLE", server.basis()},
                                {"TORVIFLASH_ORDNER", daten},
                                {"TORVIFLASH_ABBILD", karte.datei()},
                                {"TORVIFLASH_STOERUNG", QString()},
                                {"TORVIFLASH_SYSTEM", QString()}},
                               FRIST);
            QCOMPARE(lauf.code, 1);
            QVERIFY2(letzteZeile(lauf.aus).contains("schreibgeschützt"), lauf.aus.constData());
            const QString eintrag =
                QDir(daten).filePath(QStringLiteral("cache/") + bild.shaGepackt + ".img.xz");
            QCOMPARE(lies(eintrag), lies(bild.gepackt));
            // Another program saves a file meanwhile: its fsync commits the
            // file system's journal, with whatever is pending in it, before
            // the cache's data need be on the disk.
            QVERIFY(platte.sichere(QStringLiteral("nachbar.txt"), "gespeichert\n"));
            QVERIFY(platte.aushaengen());
        }

        const QList<Strommeldung> meldungen = speicher.lesen(PLATTE, marke);
        QVERIFY(endstand(frisch, meldungen) == lies(roh));
        Cacherichter richter(QStringLiteral("/daten/cache"));
        QVERIFY2(!richter.falsch(endstand(frisch, meldungen)),
                 "Der Cache nach dem Lauf ist falsch.");
        QStringList beispiele;
        int falsch = 0;
        const auto pruefe = [&](const QByteArray& zustand, const QString& wie) {
            if (const auto warum = richter.falsch(zustand)) {
                ++falsch;
                if (beispiele.size() < 6) beispiele << wie + QStringLiteral(": ") + *warum;
            }
        };
        int schreiben = 0;
        int flushes = 0;
        for (const Strommeldung& m : meldungen)
            (m.flush ? flushes : schreiben) += 1;
        const int geschnitten = schnitte(frisch, meldungen, pruefe);
        const int falschGeschnitten = std::exchange(falsch, 0);
        const int verloren = verluste(frisch, meldungen, SAAT, pruefe);
        qInfo("Cache: %d Schreibvorgänge, %d Flushes; Schnitt nach jedem Schreibvorgang: %d von "
              "%d Zuständen falsch; Verlust nach einem Flush: %d von %d Zuständen falsch",
              schreiben, flushes, falschGeschnitten, geschnitten, falsch, verloren);
        QVERIFY2(falschGeschnitten + falsch == 0, qPrintable(beispiele.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestCacheStrom)
#include "tst_cachestrom.moc"
