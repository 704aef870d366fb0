/*
 * Fetches files and tool archives through Kern::datei and Kern::werkzeug, mostly from a local test
 * server that can be told to misbehave, and checks the returned path, the error text, the number
 * of requests and what stays on disk. A test typically makes some bytes, offers them at the server
 * under a path, describes them in a JSON entry and makes the call with the short timings of
 * kurz(). Server, data folder and cache are shared by the whole run, so tests use their own paths
 * and contents or compare with a count taken just before. Cache files are named by checksum and
 * ending, tool folders by the first 12 digits of the archive's checksum.
 */
#include "download/dateicache.h"
#include "download/download.h"
#include "platform/plattform.h"
#include "tests/support/datenordner.h"
#include "tests/support/httpserver/pruefserver.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <archive.h>
#include <archive_entry.h>
#include <chrono>
#include <cmath>
#include <thread>

#include <sys/stat.h>

#ifdef TORVI_SHIM_FLUSHFEHLER
#include "tests/support/shims/vorladen.h"
#endif

using Testdaten::fehlerVon;
using Testdaten::kurz;
using Testdaten::lies;
using Testdaten::schreibe;
using Testdaten::sha;
using Testdaten::zufall;

namespace {

// One member of a test archive. `modus` holds permissions and, for links, the file type too: 0755
// alone means a regular file, S_IFLNK | 0777 a symbolic link.
struct ZipEintrag {
    QString name;
    QByteArray inhalt;
    int modus;
};

// A real zip archive, as the maker's tool archives are.
QByteArray zip(const QList<ZipEintrag>& eintraege) {
    // libarchive writes into this fixed memory and does not enlarge it, so an archive with all its
    // headers must fit into 1 MiB. The scripts and links packed here are tiny.
    QByteArray puffer(1 << 20, '\0');
    size_t laenge = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, puffer.data(), size_t(puffer.size()), &laenge);
    for (const ZipEintrag& e : eintraege) {
        archive_entry* eintrag = archive_entry_new();
        archive_entry_set_pathname(eintrag, e.name.toUtf8().constData());
        // A plain 0755 has no type bits, so the mask gives 0 and the member counts as a regular
        // file.
        const bool verweis = (e.modus & S_IFMT) == S_IFLNK; // `inhalt` is the link's target
        archive_entry_set_filetype(eintrag, verweis ? AE_IFLNK : AE_IFREG);
        // The mask drops the type bits, which were set separately above: S_IFLNK | 0777 becomes
        // 0777.
        archive_entry_set_perm(eintrag, mode_t(e.modus & 07777));
        // A link carries its target in its header and has no data; a regular file states its size
        // there. Both must be set before the header is written.
        if (verweis)
            archive_entry_set_symlink(eintrag, e.inhalt.constData());
        else
            archive_entry_set_size(eintrag, e.inhalt.size());
        archive_write_header(a, eintrag);
        if (!verweis) archive_write_data(a, e.inhalt.constData(), size_t(e.inhalt.size()));
        archive_entry_free(eintrag);
    }
    // Closing writes the zip's directory at the end of the archive, so `laenge` is final only
    // after this call.
    archive_write_close(a);
    archive_write_free(a);
    // Without the cut, the zero bytes left of the 1 MiB would count towards the size and checksum
    // in the entry.
    puffer.truncate(qsizetype(laenge));
    return puffer;
}

// An entry as the device list holds it, true to `inhalt`; tests spoil single fields afterwards.
// JSON numbers are doubles, hence the cast, which is exact for sizes up to 2^53.
QJsonObject eintrag(const QString& datei, const QByteArray& inhalt) {
    return {{"datei", datei}, {"sha256", sha(inhalt)}, {"groesse", double(inhalt.size())}};
}

// Counts lines, not occurrences: a line that holds `teil` twice adds one.
int zaehle(const QStringList& zeilen, const QString& teil) {
    return int(std::count_if(zeilen.cbegin(), zeilen.cend(),
                             [&](const QString& z) { return z.contains(teil); }));
}

} // namespace

// The verified cache: a file leaves it only with the checksum of the device list.
class TestDateicache : public QObject {
    Q_OBJECT

    Datenordner ordner;
    // Files offered here stay for the later tests, so each new content gets a path of its own.
    Pruefserver server;
    // Used by several tests at once. They stay apart in the cache because the ending is part of
    // the name: one asks for ".img.xz", another gets ".bin".
    const QByteArray bild = zufall(200000, 3);

    // Only builds the path. The file need not exist, and several tests use it to show that it does
    // not.
    QString cache(const QString& name) const { return QDir(Kern::ordner("cache")).filePath(name); }
    // What lies in the tool folder for the archive with checksum `pruefsumme`.
    static QStringList werkzeugReste(const QString& pruefsumme) {
        // The star also finds neighbours such as "<12 digits>.neu", where an unfinished unpack
        // lies. Hidden and System are included so that hidden entries and dangling links show up
        // as leftovers too.
        return QDir(Kern::ordner("werkzeug"))
            .entryList({pruefsumme.left(12) + "*"},
                       QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // A tool archive of a start file that says `wort` and a second file.
    QJsonObject werkzeugEintrag(const QString& datei, const QByteArray& wort) {
        // `wort` goes into both members, so another word gives another checksum and another tool
        // folder. The second member shows whether the archive was unpacked beyond its start file.
        const QByteArray archiv = zip({{"adb", "#!/bin/sh\necho " + wort + "\n", 0755},
                                       {"lib/teil", "Teil von " + wort, 0644}});
        server.datei(datei, archiv);
        QJsonObject e = eintrag(datei, archiv);
        // The path of the program inside the unpacked folder, while checksum and size in the entry
        // belong to the archive.
        e["start"] = "adb";
        return e;
    }
    // Counts per path, so requests of other tests do not disturb the result. The log is kept in a
    // local variable because both iterators must come from the same list.
    qsizetype anfragenNach(const QString& pfad) const {
        const auto a = server.anfragen();
        return std::count_if(a.cbegin(), a.cend(),
                             [&](const Pruefserver::Anfrage& x) { return x.pfad == pfad; });
    }

  private slots:
    void initTestCase() {
        // From this size on a file is fetched in several ranges. The files with a listed size here
        // have at most 200000 bytes, so each attempt is a single stream; the request counts and
        // the resume test depend on that.
        qputenv("TORVIFLASH_TEILE_AB", "1048576");
        // The stand-ins of the macOS tools as the build lays them out.
        qputenv("TORVIFLASH_SYSTEM", TORVI_STANDINS);
        server.datei("bild.img.xz", bild);
    }

    // Qt Test calls this before each test function and each data row. A disturbance without a
    // count, such as a lasting 503, would otherwise reach the next test.
    void init() { server.stoerungenLoeschen(); }

    // The lengths lie around the block size: nothing, less than a block, exactly one block, and
    // two blocks with a rest of 17 bytes.
    void sha256_data() {
        QTest::addColumn<QByteArray>("inhalt");
        QTest::newRow("leer") << QByteArray();
        QTest::newRow("abc") << QByteArray("abc");
        QTest::newRow("genau ein Block") << zufall(TF_BLOCK, 4);
        QTest::newRow("mehr als zwei Blöcke") << zufall(2 * TF_BLOCK + 17, 5);
    }

    void sha256() {
        QFETCH(QByteArray, inhalt);
        QTemporaryDir tmp;
        const QString pfad = schreibe(tmp.filePath("d.bin"), inhalt);
        // First without, then with progress reporting; the checksum must not depend on it.
        QCOMPARE(Kern::sha256(pfad), sha(inhalt));
        Stand stand;
        QCOMPARE(Kern::sha256(pfad, &stand, "Image prüfen"), sha(inhalt));
        const StandBild standbild = stand.lesen();
        // With no bytes to read there is no progress to report, so the step stays unnamed.
        // Otherwise the bar must end at exactly 100, also when the last block is a short one.
        if (inhalt.isEmpty()) {
            QCOMPARE(standbild.schritt, QString());
        } else {
            QCOMPARE(standbild.schritt, QStringLiteral("Image prüfen"));
            QCOMPARE(standbild.prozent, 100.0);
        }
    }

    void sha256Abbruch() {
        QTemporaryDir tmp;
        const QString pfad = schreibe(tmp.filePath("d.bin"), zufall(3 * TF_BLOCK, 6));
        Stand stand;
        // The flag is set before the call, so the test does not depend on timing.
        stand.setzeAbbruch(true);
        QCOMPARE(fehlerVon([&] { Kern::sha256(pfad, &stand, "Image prüfen"); }),
                 QStringLiteral("Abgebrochen."));
        // Without a step name nobody asked to watch the cancel flag.
        QCOMPARE(Kern::sha256(pfad, &stand), sha(lies(pfad)));
        // The message names the file alone, without the folder it was looked for in.
        QCOMPARE(fehlerVon([&] { Kern::sha256(tmp.filePath("fehlt.bin")); }),
                 QStringLiteral("Datei nicht lesbar: fehlt.bin"));
    }

    void endung_data() {
        QTest::addColumn<QString>("adresse");
        QTest::addColumn<QString>("endung");
        // Only the path of the address counts: the ".exe" at the end of the query must not become
        // the ending.
        QTest::newRow("zip mit Abfrage") << "https://a.example/t/adb.zip?sig=1&x=.exe"
                                         << ".zip";
        // Just the last part is taken, so a caller that wants ".img.xz" has to pass it to
        // Kern::datei itself.
        QTest::newRow("nur letzte Endung") << "https://a.example/b.img.xz"
                                           << ".xz";
        // No ending gives a bare dot rather than an empty string.
        QTest::newRow("ohne Endung") << "https://a.example/datei"
                                     << ".";
        QTest::newRow("Pfad") << "/srv/liste/werkzeug.zip"
                              << ".zip";
        // Ports end at 65535, so this address does not parse. The ".zip" in its text must then not
        // be used either.
        QTest::newRow("unlesbar") << "https://a.example:99999999/x.zip"
                                  << ".";
    }

    void endung() {
        QFETCH(QString, adresse);
        QTEST(Dateicache::endungAus(adresse), "endung");
    }

    // Checksums and sizes that are refused before anything is fetched.
    void eintragAbgelehnt_data() {
        QTest::addColumn<QJsonObject>("eintrag");
        QTest::addColumn<QString>("fehler");
        const QString pruef = "Für „Image“ fehlt die Prüfsumme in der Geräteliste.";
        const QString groesse = "Die Größenangabe für „Image“ in der Geräteliste ist unbrauchbar. "
                                "Bitte die Geräteliste berichtigen lassen.";
        // The file exists at the server and this entry is right. Each row changes one field of a
        // copy, so a refusal can come only from that field.
        QJsonObject e = eintrag("bild.img.xz", bild);
        QJsonObject kurz = e;
        // One digit short of the 64 of a SHA-256. The variable hides the function kurz() within
        // this method.
        kurz["sha256"] = sha(bild).left(63);
        QJsonObject blank = e;
        // The space replaces digit 32: 31 + 1 + 32 is still 64 characters, so a check of the
        // length alone would let it pass.
        blank["sha256"] = sha(bild).left(31) + " " + sha(bild).mid(32);
        QJsonObject fehlt = e;
        fehlt.remove("sha256");
        QJsonObject zahl = e;
        zahl["sha256"] = 5;
        QJsonObject riesig = e;
        riesig["groesse"] = 1e300;
        QJsonObject grenze = e;
        // This is 2^63, one more than a qint64 can hold. The largest qint64 itself, turned into a
        // double, rounds up to this very value, so a test for "greater than the maximum" would
        // miss it.
        grenze["groesse"] = 9223372036854775808.0;
        QJsonObject negativ = e;
        // Below -2^63, about -9.2e18, so it leaves the range of qint64 at the lower end.
        negativ["groesse"] = -1e19;
        QTest::newRow("63 Ziffern") << kurz << pruef;
        QTest::newRow("Leerzeichen") << blank << pruef;
        QTest::newRow("fehlt") << fehlt << pruef;
        QTest::newRow("keine Zeichenkette") << zahl << pruef;
        QTest::newRow("Größe 1e300") << riesig << groesse;
        QTest::newRow("Größe 2^63") << grenze << groesse;
        QTest::newRow("Größe -1e19") << negativ << groesse;
    }

    void eintragAbgelehnt() {
        QFETCH(QJsonObject, eintrag);
        // Counts requests to all paths, so a fetch under an unexpected name would be noticed too.
        const qsizetype vorher = server.anfragen().size();
        Stand stand;
        QTEST(fehlerVon([&] { Kern::datei(stand, eintrag, server.basis(), "Image", {}, kurz()); }),
              "fehler");
        QCOMPARE(server.anfragen().size(), vorher);
    }

    void ladenUndWiederverwenden() {
        QJsonObject e = eintrag("bild.img.xz", bild);
        // The list may write the checksum in capitals; the cache file is still named in small
        // letters, as the next comparison shows.
        e["sha256"] = sha(bild).toUpper();
        Stand stand;
        const QString pfad = Kern::datei(stand, e, server.basis(), "Image", ".img.xz", kurz());
        QCOMPARE(pfad, cache(sha(bild) + ".img.xz"));
        QCOMPARE(lies(pfad), bild);
        QVERIFY(!QFile::exists(pfad + ".teil"));
        // Exactly one line each in the protocol: the download is announced once and confirmed
        // once.
        QCOMPARE(zaehle(stand.lesen().protokoll, "Image: geladen und geprüft"), 1);
        QCOMPARE(zaehle(stand.lesen().protokoll, "Image laden"), 1);

        // A verified copy is used without asking the server again.
        const qsizetype vorher = anfragenNach("bild.img.xz");
        QCOMPARE(Kern::datei(stand, e, server.basis(), "Image", ".img.xz", kurz()), pfad);
        QCOMPARE(anfragenNach("bild.img.xz"), vorher);

        // A copy altered on disk is noticed, deleted and fetched again.
        QByteArray kaputt = bild;
        // Flips a single bit and keeps the length, so only the checksum can tell the copy from the
        // right one.
        kaputt[1000] = char(kaputt[1000] ^ 1);
        schreibe(pfad, kaputt);
        QCOMPARE(Kern::datei(stand, e, server.basis(), "Image", ".img.xz", kurz()), pfad);
        QCOMPARE(lies(pfad), bild);
        // One more request than before shows that the bytes came from the server again.
        QCOMPARE(anfragenNach("bild.img.xz"), vorher + 1);
    }

    void endungAusAdresse() {
        server.datei("werkzeug.zip", "zipinhalt");
        // "url" takes the place of "datei" and the base address, so the unusable base passed below
        // does no harm. The entry lists no size, and the content is no real zip, since Kern::datei
        // checks just the checksum.
        QJsonObject e{{"url", server.basis() + "werkzeug.zip?token=abc"},
                      {"sha256", sha("zipinhalt")}};
        Stand stand;
        QCOMPARE(Kern::datei(stand, e, "/unbenutzt", "USB-Werkzeug", {}, kurz()),
                 cache(sha("zipinhalt") + ".zip"));
    }

    // Qt cannot take in a head of 1 MiB; while the server keeps the connection
    // open, nothing of the answer ever arrives. Each attempt gives up after the
    // head's own limit, and a partial file is neither cut nor thrown away.
    void riesigerKopf_data() {
        // `vorhanden` is the length of the partial file before the call: empty, 1000 bytes, or all
        // 200000. Only the last needs nothing more from the server.
        QTest::addColumn<qint64>("vorhanden");
        QTest::addColumn<QString>("fehler");
        const QString kopf =
            "Laden fehlgeschlagen (Image): Der Server hat innerhalb von 1 Sekunden "
            "keinen lesbaren Antwortkopf geschickt. Bitte später noch einmal "
            "versuchen.";
        QTest::newRow("neu") << qint64(0) << kopf;
        QTest::newRow("Teil fortsetzen") << qint64(1000) << kopf;
        QTest::newRow("Teil schon vollständig") << qint64(bild.size()) << "";
    }

    void riesigerKopf() {
        QFETCH(qint64, vorhanden);
        QFETCH(QString, fehler);
        // A path for each row, for example "kopf1000.bin", keeps the request counts of the rows
        // apart.
        const QString pfad = QStringLiteral("kopf%1.bin").arg(vorhanden);
        server.datei(pfad, bild);
        server.stoerung(pfad, Pruefserver::fehler(Pruefserver::Art::RiesigerKopf));
        const QJsonObject e = eintrag(pfad, bild);
        const QString ziel = cache(sha(bild) + ".bin");
        // All rows share this target. A finished file from before would be taken from the cache at
        // once and the disturbed answer never met.
        QFile::remove(ziel);
        schreibe(ziel + ".teil", bild.left(vorhanden));
        Takt takt = kurz();
        takt.datenFrist = 60; // a whole minute per attempt unless the head has its own limit
        // The message must quote this limit of 1 second. Five attempts then wait about five
        // seconds, where the data limit would make it five minutes.
        takt.kopfFrist = 1;
        Stand stand;
        QCOMPARE(fehlerVon([&] { Kern::datei(stand, e, server.basis(), "Image", {}, takt); }),
                 fehler);
        if (fehler.isEmpty()) {
            // Checked and taken without asking the server again.
            QCOMPARE(lies(ziel), bild);
            QCOMPARE(anfragenNach(pfad), 0);
        } else {
            QCOMPARE(lies(ziel + ".teil"), bild.left(vorhanden));
            // One request for each of the five attempts, and the comparison above shows the
            // partial file unchanged after all of them.
            QCOMPARE(anfragenNach(pfad), 5);
        }
    }

    void vierFehlschlaegeDannErfolg() {
        const QByteArray daten = zufall(50000, 11);
        server.datei("wackelig.bin", daten);
        // The first four answers are 503 and the fifth delivers the file. With five attempts in
        // all, this is the largest number of failures that still ends well.
        server.stoerung("wackelig.bin", Pruefserver::mitStatus(503, 4));
        Stand stand;
        Kern::datei(stand, eintrag("wackelig.bin", daten), server.basis(), "Image", {}, kurz());
        QStringList versuche;
        // mid(10) cuts off the ten characters before the message, so the comparison relies on that
        // prefix keeping its width.
        for (const QString& z : stand.lesen().protokoll)
            if (z.contains("Verbindung unterbrochen")) versuche << z.mid(10);
        // Each line announces the attempt to come, so the numbers run from 2 to 5 and the first
        // attempt has no line.
        QCOMPARE(versuche, (QStringList{"Verbindung unterbrochen, neuer Versuch 2 von 5",
                                        "Verbindung unterbrochen, neuer Versuch 3 von 5",
                                        "Verbindung unterbrochen, neuer Versuch 4 von 5",
                                        "Verbindung unterbrochen, neuer Versuch 5 von 5"}));
    }

    // An interrupted single stream resumes in the next attempt from its partial file.
    void versuchSetztFort() {
        const QByteArray daten = zufall(50000, 12);
        server.datei("abbruch.bin", daten);
        // Only the first answer breaks off after half the file; the second attempt is served
        // normally.
        server.stoerung("abbruch.bin", Pruefserver::fehler(Pruefserver::Art::HalbAbbrechen, 1));
        Stand stand;
        const QString pfad =
            Kern::datei(stand, eintrag("abbruch.bin", daten), server.basis(), "Image", {}, kurz());
        QCOMPARE(lies(pfad), daten);
        const auto a = server.anfragen();
        // Of 50000 bytes 25000 had arrived, so the last request must ask for "bytes=25000-". The
        // comparison before it shows that both halves were joined correctly.
        QCOMPARE(a.last().bereich, "bytes=" + QByteArray::number(daten.size() / 2) + "-");
    }

    void fuenfFehlschlaege() {
        const QByteArray daten = zufall(50000, 13);
        // Without a count the disturbance lasts for every attempt, so no file needs to be offered
        // under this path.
        server.stoerung("immer.bin", Pruefserver::mitStatus(503));
        Stand stand;
        QCOMPARE(fehlerVon([&] {
                     Kern::datei(stand, eintrag("immer.bin", daten), server.basis(), "Image", {},
                                 kurz());
                 }),
                 QStringLiteral("Laden fehlgeschlagen (Image): HTTP 503"));
        QCOMPARE(anfragenNach("immer.bin"), 5);
    }

    void abbruchOhneWiederholung() {
        const QByteArray daten = zufall(50000, 14);
        server.bremse(10000);
        server.datei("langsam.bin", daten);
        Stand stand;
        stand.setzeAbbruch(true);
        const QString fehler = fehlerVon([&] {
            Kern::datei(stand, eintrag("langsam.bin", daten), server.basis(), "Image", {}, kurz());
        });
        // The brake acts on the shared server, and a failing QCOMPARE leaves the method at once.
        // It is therefore lifted before the first check.
        server.bremse(0);
        QCOMPARE(fehler, QStringLiteral("Abgebrochen."));
        QCOMPARE(zaehle(stand.lesen().protokoll, "Verbindung unterbrochen"), 0);
        // The cancel may be seen before or after the first request goes out, so 0 and 1 are both
        // right; a second attempt is not.
        QVERIFY(anfragenNach("langsam.bin") <= 1);
    }

    // While another job holds the entry, this one waits without touching it,
    // sees a cancel, and goes on as soon as the entry is free.
    void eintragInArbeitWirdAbgewartet() {
        const QByteArray daten = zufall(50000, 15);
        server.datei("geteilt.bin", daten);
        const QJsonObject e = eintrag("geteilt.bin", daten);
        // The test plays the other job by holding the lock that Kern::datei takes for this
        // checksum. The name must match the one used there, or the call below would not wait.
        Dateisperre andere =
            Dateisperre::versuche(sperrDatei(QStringLiteral("cache-") + sha(daten)));
        QVERIFY(andere.gehalten());

        Stand abgebrochen;
        // The 300 ms let the call reach its waiting loop before the cancel comes.
        std::thread abbrecher([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            abgebrochen.setzeAbbruch(true);
        });
        const QString fehler =
            fehlerVon([&] { Kern::datei(abgebrochen, e, server.basis(), "Image", {}, kurz()); });
        // Joined before the checks: a failing QCOMPARE would return with the thread still
        // joinable, and its destructor would end the whole program.
        abbrecher.join();
        QCOMPARE(fehler, QStringLiteral("Abgebrochen."));
        QCOMPARE(anfragenNach("geteilt.bin"), 0);
        // The wait is reported once, not at each new look at the lock.
        QCOMPARE(zaehle(abgebrochen.lesen().protokoll, "Ein anderer Auftrag lädt oder prüft"), 1);

        // A fresh Stand, because the cancel flag of the first one is still set.
        Stand wartend;
        std::thread freigabe([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Assigning an empty lock lets go of the held one. The main thread does not touch
            // `andere` again until it has joined this thread.
            andere = Dateisperre();
        });
        const QString pfad = Kern::datei(wartend, e, server.basis(), "Image", {}, kurz());
        freigabe.join();
        QCOMPARE(lies(pfad), daten);
    }

    // A file without a listed size that outgrows the ceiling is not fetched
    // again: every attempt would end the same way. Its partial file goes.
    void ohneGroesseKeinNeuerVersuch() {
        server.datei("endlos.bin", zufall(50000, 16));
        server.stoerung("endlos.bin", Pruefserver::fehler(Pruefserver::Art::Endlos));
        // No "groesse", so the ceiling for files of unknown size applies.
        const QJsonObject e{{"datei", "endlos.bin"}, {"sha256", sha("etwas")}};
        Stand stand;
        QCOMPARE(fehlerVon([&] {
                     Kern::datei(stand, e, server.basis(), "Image", {}, kurz(),
                                 Kern::Ladegrenzen{.ohneGroesse = 1048576});
                 }),
                 QStringLiteral("Laden fehlgeschlagen (Image): Der Server liefert mehr als 1 MB, "
                                "und die Geräteliste nennt keine Größe dafür. Bitte die "
                                "Geräteliste berichtigen lassen."));
        QCOMPARE(anfragenNach("endlos.bin"), 1);
        QCOMPARE(zaehle(stand.lesen().protokoll, "Verbindung unterbrochen"), 0);
        QVERIFY(!QFile::exists(cache(sha("etwas") + ".bin.teil")));
    }

    void beschaedigtGeladen() {
        server.datei("falsch.bin", bild);
        QJsonObject e = eintrag("falsch.bin", bild);
        // The size still fits, so the download runs to its end and the error shows only when the
        // checksum is compared.
        e["sha256"] = sha("etwas anderes");
        Stand stand;
        QCOMPARE(fehlerVon([&] { Kern::datei(stand, e, server.basis(), "Image", {}, kurz()); }),
                 QStringLiteral(
                     "Die geladene Datei ist beschädigt (Image). Bitte noch einmal starten."));
        QVERIFY(!QFile::exists(cache(sha("etwas anderes") + ".bin")));
        // A complete but wrong partial file would be found by the next run and fail the check
        // again, so it has to go as well.
        QVERIFY(!QFile::exists(cache(sha("etwas anderes") + ".bin.teil")));
    }

    void lokaleQuelle() {
        // Even if these bytes equal those of eintragInArbeitWirdAbgewartet, the ending ".img.gz"
        // gives another cache name, so the file must really come from the folder.
        const QByteArray daten = zufall(50000, 15);
        QTemporaryDir liste;
        schreibe(liste.filePath("bilder/lokal.img.gz"), daten);
        Stand stand;
        QJsonObject e = eintrag("bilder/lokal.img.gz", daten);
        e["sha256"] = sha(daten);
        // The base is a local folder instead of a server address, and "datei" is a path below it.
        const QString pfad = Kern::datei(stand, e, liste.path(), "Image", ".img.gz", kurz());
        QCOMPARE(lies(pfad), daten);
    }

    void werkzeug_data() {
        QTest::addColumn<QList<ZipEintrag>>("inhalt");
        QTest::addColumn<QJsonValue>("start");
        QTest::addColumn<QString>("fehler");
        const QByteArray programm = "#!/bin/sh\necho ok\n";
        QTest::newRow("ausführbar")
            << QList<ZipEintrag>{{"bin/adb", programm, 0755}} << QJsonValue("bin/adb") << "";
        // The archive does not mark the program executable, so unpacking has to set the right
        // itself.
        QTest::newRow("ohne Ausführungsrecht")
            << QList<ZipEintrag>{{"upgrade_tool", programm, 0644}} << QJsonValue("upgrade_tool")
            << "";
        QTest::newRow("Startdatei nicht im Paket")
            << QList<ZipEintrag>{{"anderes", programm, 0755}} << QJsonValue("adb")
            << "USB-Werkzeug: Startdatei fehlt im Paket.";
        // QJsonValue() is null, not undefined, so this row puts a null into the entry. It must
        // count as missing.
        QTest::newRow("start fehlt") << QList<ZipEintrag>{{"adb", programm, 0755}} << QJsonValue()
                                     << "USB-Werkzeug: Startdatei fehlt in der Geräteliste.";
        QTest::newRow("start verlässt den Ordner")
            << QList<ZipEintrag>{{"adb", programm, 0755}} << QJsonValue("../../bin/sh")
            << "USB-Werkzeug: Die Startdatei „../../bin/sh“ liegt außerhalb des "
               "Werkzeugordners. Bitte die Geräteliste berichtigen lassen.";
        // QDir::filePath returns an absolute path unchanged, so joining it to the tool folder
        // would not keep it inside.
        QTest::newRow("start absolut")
            << QList<ZipEintrag>{{"adb", programm, 0755}} << QJsonValue("/bin/sh")
            << "USB-Werkzeug: Die Startdatei „/bin/sh“ liegt außerhalb des Werkzeugordners. "
               "Bitte die Geräteliste berichtigen lassen.";
    }

    void werkzeug() {
        QFETCH(QList<ZipEintrag>, inhalt);
        QFETCH(QJsonValue, start);
        QFETCH(QString, fehler);
        if (!QFileInfo(Plattform::systemwerkzeug("ditto")).isExecutable())
            QSKIP("Der ditto-Ersatz fehlt im Build.");
        const QByteArray archiv = zip(inhalt);
        // The row names contain spaces and umlauts; eight digits of their checksum make a plain
        // path that differs from row to row.
        const QString pfad = QStringLiteral("w%1.zip").arg(sha(QTest::currentDataTag()).left(8));
        server.datei(pfad, archiv);
        QJsonObject e = eintrag(pfad, archiv);
        if (!start.isUndefined()) e["start"] = start;
        Stand stand;
        QString programm;
        QTEST(fehlerVon([&] {
                  programm = Kern::werkzeug(stand, e, server.basis(), "USB-Werkzeug", kurz());
              }),
              "fehler");
        const QString werkzeugOrdner =
            QDir(Kern::ordner("werkzeug")).filePath(sha(archiv).left(12));
        if (!fehler.isEmpty()) {
            // A package that fails leaves nothing a later call could take up.
            QCOMPARE(werkzeugReste(sha(archiv)), QStringList());
            return;
        }
        // Just the finished folder may remain, with no ".neu" beside it.
        QCOMPARE(werkzeugReste(sha(archiv)), QStringList{sha(archiv).left(12)});
        QCOMPARE(programm, QDir(werkzeugOrdner).filePath(start.toString()));
        QVERIFY(QFileInfo(programm).isExecutable());
        QCOMPARE(Kern::prozess(programm, {}, 10).aus, QStringLiteral("ok\n"));

        // An unpacked tool is used again as it is.
        schreibe(QDir(werkzeugOrdner).filePath("merkmal"), "x");
        // The marker is not part of the archive, so it is still there afterwards only if the
        // folder was not unpacked anew.
        QCOMPARE(Kern::werkzeug(stand, e, server.basis(), "USB-Werkzeug", kurz()), programm);
        QVERIFY(QFile::exists(QDir(werkzeugOrdner).filePath("merkmal")));
    }

    // A start file that leads out of the tool folder is never made executable
    // or returned: not from a chain of links in the archive, nor from a link
    // already lying in the unpacked folder (the Mac's own ditto writes links
    // as they are).
    void werkzeugVerweisHinaus_data() {
        QTest::addColumn<bool>("schonAusgepackt");
        QTest::newRow("Kette im Archiv") << false;
        QTest::newRow("Verweis im ausgepackten Ordner") << true;
    }

    void werkzeugVerweisHinaus() {
        QFETCH(bool, schonAusgepackt);
        if (!QFileInfo(Plattform::systemwerkzeug("ditto")).isExecutable())
            QSKIP("Der ditto-Ersatz fehlt im Build.");
        QTemporaryDir aussen;
        // In the archive case the file starts at 0644, so a chmod that follows the link would
        // show. In the other case it is executable already, so a look at that right alone would
        // accept it.
        const QString fremd = schreibe(aussen.filePath("fremd"), "#!/bin/sh\necho fremd\n",
                                       schonAusgepackt ? 0755 : 0644);
        const QByteArray programm = "#!/bin/sh\necho ok\n";
        QList<ZipEintrag> inhalt;
        if (schonAusgepackt) {
            inhalt = {{"start", programm, 0755}};
        } else {
            // Read as text, "y/.." stays in the folder, but y leads to the folder itself, so c1 is
            // its parent. Each further link climbs one level, up to c11 eleven levels above; at
            // the root ".." stays at the root.
            inhalt = {{"y", ".", S_IFLNK | 0777}, {"c1", "y/..", S_IFLNK | 0777}};
            for (int i = 2; i <= 11; ++i)
                inhalt.append({QStringLiteral("c%1").arg(i),
                               QStringLiteral("c%1/..").arg(i - 1).toUtf8(), S_IFLNK | 0777});
            // The absolute path starts with a slash, so "c11" and "/tmp/x/fremd" would join to
            // "c11/tmp/x/fremd", which leads to the file once c11 has reached the root.
            inhalt.append({"start", "c11" + QFile::encodeName(fremd), S_IFLNK | 0777});
        }
        const QByteArray archiv = zip(inhalt);
        const QString pfad = QStringLiteral("hinaus%1.zip").arg(schonAusgepackt);
        server.datei(pfad, archiv);
        QJsonObject e = eintrag(pfad, archiv);
        e["start"] = "start";
        const QString werkzeugOrdner =
            QDir(Kern::ordner("werkzeug")).filePath(sha(archiv).left(12));
        if (schonAusgepackt) {
            // Builds by hand the folder that the archive's checksum will name, holding nothing but
            // a link to the foreign file.
            QDir().mkpath(werkzeugOrdner);
            QFile::link(fremd, QDir(werkzeugOrdner).filePath("start"));
        }
        Stand stand;
        QString gestartet;
        const QString fehler = fehlerVon(
            [&] { gestartet = Kern::werkzeug(stand, e, server.basis(), "USB-Werkzeug", kurz()); });
        if (schonAusgepackt) {
            // Unpacked anew from the archive.
            QCOMPARE(fehler, QString());
            QCOMPARE(gestartet, QDir(werkzeugOrdner).filePath("start"));
            // The program must be the archive's own file. Through a kept link the path would look
            // the same but lead to `fremd`.
            QVERIFY(!QFileInfo(gestartet).isSymLink());
            QCOMPARE(lies(gestartet), programm);
        } else {
            QVERIFY2(fehler.startsWith("USB-Werkzeug: Auspacken fehlgeschlagen. Das Archiv enthält "
                                       "den unsicheren Eintrag"),
                     qPrintable(fehler));
            QVERIFY(!QFileInfo::exists(werkzeugOrdner));
        }
        // chmod follows links, so the mode of the foreign file shows whether anything reached it.
        QCOMPARE(Testdaten::modus(fremd), mode_t(schonAusgepackt ? 0755 : 0644));
    }

    // A tool folder is taken up again only when it was unpacked to its end
    // from this very archive. What an interrupted unpack left, beside the
    // folder or in it (an earlier version unpacked in place, start file
    // first), is never run: the archive is unpacked anew.
    void werkzeugUnterbrochen_data() {
        QTest::addColumn<QString>("vorher");
        QTest::newRow("Rest daneben") << "daneben";
        QTest::newRow("Startdatei ohne den Rest") << "halb";
        QTest::newRow("vollständig aus anderem Archiv") << "anderes";
        QTest::newRow("Verweis statt Ordner") << "verweis";
    }

    void werkzeugUnterbrochen() {
        QFETCH(QString, vorher);
        if (!QFileInfo(Plattform::systemwerkzeug("ditto")).isExecutable())
            QSKIP("Der ditto-Ersatz fehlt im Build.");
        // The word differs per row, so each has its own archive and folder. Old programs say
        // "alt", so the output tells which one ran.
        const QString wort = "neu-" + vorher;
        const QJsonObject e = werkzeugEintrag("u-" + vorher + ".zip", wort.toUtf8());
        const QString pruefsumme = e["sha256"].toString();
        const QString werkzeugOrdner = QDir(Kern::ordner("werkzeug")).filePath(pruefsumme.left(12));
        QTemporaryDir aussen;
        Stand stand;
        if (vorher == "daneben") {
            // Unpacking happens in "<name>.neu" before the rename, so this is what a run stopped
            // half-way leaves there.
            schreibe(werkzeugOrdner + ".neu/adb", "#!/bin/sh\necho alt\n", 0755);
        } else if (vorher == "halb") {
            // The start file is there and executable, but lib/teil is missing: the presence of the
            // program does not prove a complete folder.
            schreibe(werkzeugOrdner + "/adb", "#!/bin/sh\necho alt\n", 0755);
        } else if (vorher == "anderes") {
            const QJsonObject anderes = werkzeugEintrag("u-anderes-quelle.zip", "alt");
            const QString programm =
                Kern::werkzeug(stand, anderes, server.basis(), "USB-Werkzeug", kurz());
            // cp -a copies hidden files, links, modes and times as well, so anything that marks
            // the source as complete comes along. Only its belonging to another archive can give
            // the folder away.
            const auto kopie =
                starte("cp", {"-a", QFileInfo(programm).absolutePath(), werkzeugOrdner});
            QVERIFY2(kopie.ok(), qPrintable(kopie.meldung()));
            // Shows that the copied tool runs, so it is not replaced merely for being broken.
            QCOMPARE(Kern::prozess(werkzeugOrdner + "/adb", {}, 10).aus, QStringLiteral("alt\n"));
        } else {
            schreibe(aussen.filePath("bleibt"), "fremd");
            QVERIFY(QFile::link(aussen.path(), werkzeugOrdner));
        }

        const QString programm = Kern::werkzeug(stand, e, server.basis(), "USB-Werkzeug", kurz());
        QCOMPARE(programm, werkzeugOrdner + "/adb");
        QCOMPARE(Kern::prozess(programm, {}, 10).aus, wort + "\n");
        // The second member proves that the whole archive was unpacked, not the start file alone.
        QCOMPARE(lies(werkzeugOrdner + "/lib/teil"), "Teil von " + wort.toUtf8());
        QVERIFY(!QFileInfo(werkzeugOrdner).isSymLink());
        QCOMPARE(werkzeugReste(pruefsumme), QStringList{pruefsumme.left(12)});
        // A link is removed, not what it leads to.
        if (vorher == "verweis") QCOMPARE(lies(aussen.filePath("bleibt")), "fremd");
    }

    // A disk that will not make the unpacked tool durable: its folder never
    // takes the tool's name, and the next run unpacks it again. A parent
    // folder that will not keep the rename leaves the complete folder.
    void werkzeugNichtGesichert_data() {
        // Appended to the tool folder's path and then cleaned: ".neu/adb" names the start file in
        // the folder being unpacked, "/.." the parent folder "werkzeug".
        QTest::addColumn<QString>("verweigert"); // beside the tool folder's name
        QTest::newRow("Startdatei") << ".neu/adb";
        QTest::newRow("Werkzeugordner") << "/..";
    }

    void werkzeugNichtGesichert() {
#ifndef TORVI_SHIM_FLUSHFEHLER
        QSKIP("Die LD_PRELOAD-Attrappen gibt es nur unter Linux.");
#else
        QFETCH(QString, verweigert);
        if (!QFileInfo(Plattform::systemwerkzeug("ditto")).isExecutable())
            QSKIP("Der ditto-Ersatz fehlt im Build.");
        // The lengths 8 and 3 give "gesichert8" and "gesichert3", so the rows have separate
        // archives and tool folders.
        const QString wort = "gesichert" + QString::number(verweigert.size());
        const QJsonObject e = werkzeugEintrag(wort + ".zip", wort.toUtf8());
        const QString pruefsumme = e["sha256"].toString();
        const QString werkzeugOrdner =
            QFileInfo(Kern::ordner("werkzeug")).canonicalFilePath() + "/" + pruefsumme.left(12);
        // The fifth argument, the start file, makes the program fetch a tool instead of a plain
        // file. QString::number writes a double with six significant digits, enough for these
        // small archives; 1000000 would become "1e+06".
        const QStringList argumente{server.basis(), wort + ".zip", pruefsumme,
                                    QString::number(e["groesse"].toDouble()), "adb"};
        // LD_PRELOAD takes effect when a program starts, so the call runs in a process of its own.
        const auto lauf = starte(
            TORVI_DATEIHOLER, argumente,
            mitShim(TORVI_SHIM_FLUSHFEHLER, QDir::cleanPath(werkzeugOrdner + verweigert), 0));
        QCOMPARE(QString::fromUtf8(lauf.aus),
                 "FEHLER: USB-Werkzeug: Auspacken fehlgeschlagen. Die Datei ließ sich auf dem Mac "
                 "nicht dauerhaft speichern (" +
                     Plattform::fehlertext(EIO) +
                     "). Bitte den Datenträger des Macs prüfen und noch einmal starten.\n");
        // A refused start file stops the unpack before the rename, so nothing may remain. The
        // parent folder is flushed after the rename, when the complete folder already has its
        // name.
        const bool imOrdner = verweigert.startsWith(".neu");
        QCOMPARE(werkzeugReste(pruefsumme),
                 imOrdner ? QStringList() : QStringList{pruefsumme.left(12)});

        // Without the shim the second run has to succeed from either state.
        const auto wieder = starte(TORVI_DATEIHOLER, argumente);
        QCOMPARE(wieder.aus, (werkzeugOrdner + "/adb\n").toUtf8());
        QCOMPARE(Kern::prozess(werkzeugOrdner + "/adb", {}, 10).aus, wort + "\n");
#endif
    }

    void werkzeugKaputtesArchiv() {
        if (!QFileInfo(Plattform::systemwerkzeug("ditto")).isExecutable())
            QSKIP("Der ditto-Ersatz fehlt im Build.");
        // The entry carries the right checksum of these bytes, so the download passes and the
        // error arises while unpacking.
        const QByteArray archiv = "PK kein echtes Archiv";
        server.datei("kaputt.zip", archiv);
        QJsonObject e = eintrag("kaputt.zip", archiv);
        e["start"] = "adb";
        Stand stand;
        // The expected beginning has 40 characters with its last space, so a length above 41 asks
        // for at least two characters from the unpacking tool.
        const QString fehler =
            fehlerVon([&] { Kern::werkzeug(stand, e, server.basis(), "USB-Werkzeug", kurz()); });
        // The tool's own message follows our sentence.
        QVERIFY2(fehler.startsWith("USB-Werkzeug: Auspacken fehlgeschlagen. ") &&
                     fehler.size() > 41,
                 qPrintable(fehler));
    }
};

// Makes a main() with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDateicache)
#include "tst_dateicache.moc"
