/*
 * Runs the ditto program from the TORVI_STANDINS folder as a child process and judges it by its
 * exit code, its error text and the files it leaves behind. The first tests build zip archives and
 * unpack them with -x -k, the later ones copy files and folders. Qt Test calls a function ending
 * in _data first and then its namesake once per row. The slots share one temporary folder that
 * lives as long as the test object, so a path reused from row to row is cleared first. Tests that
 * must prove nothing was written beside the target unpack into a fresh folder instead.
 */
#include "core/core.h"
#include "tests/platform/zipbau.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using Testdaten::lies;
using Testdaten::modus;
using Testdaten::schreibe;

namespace {

// TORVI_STANDINS must expand to a string literal, because it is joined with "/ditto" at compile
// time.
Kern::ProzessErgebnis ditto(const QStringList& argumente) {
    return Kern::prozess(QStringLiteral(TORVI_STANDINS "/ditto"), argumente, 30);
}

using Eintraege = QList<ZipEintrag>;

} // namespace

// ditto as the tool cache and the self-update call it.
class TestDitto : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

  private slots:
    void packtAusUndBehaeltRechte() {
        const QString zip = tmp.filePath("gut.zip");
        // lib/ and sub/tief/ have no entries of their own, so their folders must come from the
        // paths of the files and links in them.
        schreibeZip(zip, {{"bin/", ZipEintrag::Ordner, {}, 0755},
                          {"bin/adb", ZipEintrag::Datei, "#!/bin/sh\necho adb\n", 0755},
                          {"bin/suid", ZipEintrag::Datei, "x", 04755},
                          {"lib/daten.txt", ZipEintrag::Datei, "daten", 0644},
                          {"lib/kurz", ZipEintrag::Verweis, "daten.txt", 0777},
                          {"sub/tief/zurueck", ZipEintrag::Verweis, "../../lib/daten.txt", 0777},
                          {"__MACOSX/bin/._adb", ZipEintrag::Datei, "finder", 0644}});
        // None of these three levels exists yet; unpacking has to create the parents too.
        const QString ziel = tmp.filePath("neu/tiefer/werkzeug");

        const auto lauf = ditto({"-x", "-k", zip, ziel});
        QCOMPARE(lauf.code, 0);
        QCOMPARE(lauf.fehler, QString());
        QCOMPARE(lies(ziel + "/bin/adb"), QByteArray("#!/bin/sh\necho adb\n"));
        QVERIFY(QFileInfo(ziel + "/bin/adb").isExecutable());
        QVERIFY(!QFileInfo(ziel + "/lib/daten.txt").isExecutable());
        // 06000 covers the set-user-ID bit (04000) and the set-group-ID bit (02000). The entry's
        // 04755 would leave 04000 here if its mode were taken over whole.
        QCOMPARE(modus(ziel + "/bin/suid") & 06000, mode_t(0)); // never a set-user-ID file
        // symLinkTarget() gives an absolute path, resolved from the link's own folder: the stored
        // text daten.txt becomes lib/daten.txt under the target.
        QCOMPARE(QFileInfo(ziel + "/lib/kurz").symLinkTarget(), ziel + "/lib/daten.txt");
        // Reading goes through the link: from sub/tief two steps up lead to the target folder,
        // then down into lib.
        QCOMPARE(lies(ziel + "/sub/tief/zurueck"), QByteArray("daten"));
        QVERIFY(!QFileInfo::exists(ziel + "/__MACOSX"));
        // The tool runs straight from the unpacked folder.
        const auto start = Kern::prozess(ziel + "/bin/adb", {}, 10);
        QCOMPARE(start.aus, QStringLiteral("adb\n"));
    }

    void verweigertWegeHinaus_data() {
        QTest::addColumn<Eintraege>("eintraege");
        // Lies in tmp, where this process may write, so a missing file later means that ditto
        // refused it and not that the system did.
        const QString absolut = tmp.filePath("absolut.txt");
        // The harmless entry comes first: it must not be on disk either once the second one is
        // refused.
        QTest::newRow("zip-slip") << Eintraege{{"harmlos.txt", ZipEintrag::Datei, "x"},
                                               {"../boese.txt", ZipEintrag::Datei, "boese"}};
        QTest::newRow("Punkte mitten im Pfad")
            << Eintraege{{"a/../../boese.txt", ZipEintrag::Datei, "boese"}};
        // a/../b.txt would end up as b.txt inside the target and is refused all the same: a name
        // with .. in it is not tidied up and accepted.
        QTest::newRow("Punkte, die drinnen blieben")
            << Eintraege{{"a/../b.txt", ZipEintrag::Datei, "x"}};
        QTest::newRow("absoluter Pfad") << Eintraege{{absolut, ZipEintrag::Datei, "boese"}};
        // Seen from a/, the first .. reaches the target folder and the second leaves it.
        QTest::newRow("Verweis hinaus")
            << Eintraege{{"a/weg", ZipEintrag::Verweis, "../../draussen", 0777}};
        QTest::newRow("absoluter Verweis") << Eintraege{{"weg", ZipEintrag::Verweis, "/etc", 0777}};
        // The link itself stays inside; what is refused is an entry whose path leads through a
        // link from the same archive.
        QTest::newRow("durch einen Verweis")
            << Eintraege{{"drin/", ZipEintrag::Ordner, {}, 0755},
                         {"abkuerzung", ZipEintrag::Verweis, "drin", 0777},
                         {"abkuerzung/datei.txt", ZipEintrag::Datei, "x"}};
        // Each link's text stays inside; followed through the real tree, the
        // chain climbs to the root and on to any absolute path.
        const auto kette = [&](const QString& anfang, int glieder) {
            // Read as text, y/.. is the target folder itself. On disk y already is that folder, so
            // c1 is its parent, and each further link climbs one more level: c11 stands eleven
            // levels up, or at the root if that comes sooner.
            Eintraege e{{"y", ZipEintrag::Verweis, anfang.toUtf8(), 0777},
                        {"c1", ZipEintrag::Verweis, "y/..", 0777}};
            for (int i = 2; i <= glieder; ++i)
                e.append({QStringLiteral("c%1").arg(i), ZipEintrag::Verweis,
                          QStringLiteral("c%1/..").arg(i - 1).toUtf8(), 0777});
            // absolut begins with a slash, so no separator is needed: the text reads c11/ followed
            // by the rest of the absolute path.
            e.append({"start", ZipEintrag::Verweis,
                      QStringLiteral("c%1%2").arg(glieder).arg(absolut).toUtf8(), 0777});
            return e;
        };
        QTest::newRow("Kette über y → .") << kette(".", 11);
        // d/.. tidies up to the same folder as the plain dot, but has to be worked out first.
        QTest::newRow("Kette über y → Ordner/..") << kette("d/..", 11);
        // As text, a/a/a/../x shortens to a/a/x. Followed for real, a is the target folder however
        // often it is repeated, so .. leaves it and x lies outside.
        QTest::newRow("Verweis auf einen Verweis hinaus") << Eintraege{
            {"a", ZipEintrag::Verweis, ".", 0777}, {"b", ZipEintrag::Verweis, "a/a/a/../x", 0777}};
        // Following these never arrives anywhere; the run must end with a refusal.
        QTest::newRow("Verweise im Kreis") << Eintraege{{"p", ZipEintrag::Verweis, "q", 0777},
                                                        {"q", ZipEintrag::Verweis, "p", 0777}};
    }

    void verweigertWegeHinaus() {
        QFETCH(Eintraege, eintraege);
        // The target is ziel inside this folder, so ../boese.txt would land right here and show up
        // in the listing below.
        QTemporaryDir aussen;
        const QString zip = tmp.filePath("boese.zip");
        QFile::remove(zip);
        schreibeZip(zip, eintraege);

        const auto lauf = ditto({"-x", "-k", zip, aussen.filePath("ziel")});
        QVERIFY(lauf.code != 0);
        // The text is checked as well, so that a crash or some other failure does not pass for a
        // refusal.
        QVERIFY2(lauf.fehler.contains("unsicheren Eintrag"), qPrintable(lauf.fehler));
        // Nothing at all is written, neither inside nor beside the target.
        QCOMPARE(
            QDir(aussen.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList());
        // This path is outside aussen, so the listing above would not notice it.
        QVERIFY(!QFileInfo::exists(tmp.filePath("absolut.txt")));
    }

    // Device nodes have no place in a tool; mode bits in the archive's
    // directory must not make them. (A pipe's mode libarchive's zip reader
    // already turns into a plain file.)
    void verweigertSonderdateien_data() {
        QTest::addColumn<int>("art");
        // The kind travels through the table as an int and is turned back into ZipEintrag::Art
        // when the archive is built.
        QTest::newRow("Zeichengerät") << int(ZipEintrag::Zeichengeraet);
        QTest::newRow("Blockgerät") << int(ZipEintrag::Blockgeraet);
    }

    void verweigertSonderdateien() {
        QFETCH(int, art);
        QTemporaryDir aussen;
        const QString zip = tmp.filePath("sonder.zip");
        QFile::remove(zip);
        // A valid file precedes the device, so the empty listing also proves that earlier entries
        // do not stay behind.
        schreibeZip(zip, {{"bin/adb", ZipEintrag::Datei, "#!/bin/sh\n", 0755},
                          {"bin/geraet", ZipEintrag::Art(art), {}, 0666}});
        const auto lauf = ditto({"-x", "-k", zip, aussen.filePath("ziel")});
        QVERIFY(lauf.code != 0);
        QCOMPARE(lauf.fehler.trimmed(),
                 QStringLiteral("Das Archiv enthält „bin/geraet“, das weder Datei noch Ordner noch "
                                "Verweis ist (etwa ein Gerät oder eine Pipe). Es wurde nichts "
                                "ausgepackt."));
        QCOMPARE(
            QDir(aussen.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList());
    }

    // A few KiB that unpack to far more than any tool: refused, nothing left.
    void verweigertBombe() {
        QTemporaryDir aussen;
        const QString zip = tmp.filePath("bombe.zip");
        // 80 << 20 is 83886080 zero bytes, above the 64 MB named in the message.
        schreibeZip(zip, {{"bin/adb", ZipEintrag::Datei, "#!/bin/sh\n", 0755},
                          {"bin/null", ZipEintrag::Datei, QByteArray(80 << 20, '\0')}});
        // Zeros pack down to very little. With the archive itself below 1 MiB, only its unpacked
        // size can be the ground for refusal.
        QVERIFY(QFileInfo(zip).size() < (1 << 20));
        const auto lauf = ditto({"-x", "-k", zip, aussen.filePath("ziel")});
        QVERIFY(lauf.code != 0);
        QCOMPARE(lauf.fehler.trimmed(),
                 QStringLiteral("Das Archiv packt sich auf mehr als 64 MB aus; so groß ist kein "
                                "Werkzeug. Es wurde nichts ausgepackt."));
        QCOMPARE(
            QDir(aussen.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList());
    }

    // The process runner ends a run that takes too long with SIGTERM: the
    // half-filled folder goes with it.
    void beendetOhneReste() {
        QTemporaryDir aussen;
        const QString zip = tmp.filePath("viele.zip");
        Eintraege viele;
        // 60 files of 1 MiB each keep the run busy, yet stay below the 64 MB limit. Beyond it the
        // archive would be refused and there would be nothing to interrupt.
        for (int i = 0; i < 60; ++i)
            viele.append({QStringLiteral("teil%1.bin").arg(i), ZipEintrag::Datei,
                          QByteArray(1 << 20, char(i))});
        schreibeZip(zip, viele);
        // Hidden entries are included because the folder being filled has a name that begins with
        // a dot.
        const auto alles = [&] {
            return QDir(aussen.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        };
        for (int versuch = 0; versuch < 20; ++versuch) {
            QProcess lauf;
            // Started directly, since ditto() hands back a result only after the run has ended and
            // this one must be stopped while it works.
            lauf.start(QStringLiteral(TORVI_STANDINS "/ditto"),
                       {"-x", "-k", zip, aussen.filePath("ziel")});
            QVERIFY(lauf.waitForStarted());
            // Ended as soon as the hidden folder holds its first file.
            bool mitten = false;
            while (lauf.state() == QProcess::Running && !mitten) {
                // The working folder appears beside ziel, not in it. isEmpty(QDir::Files) looks at
                // files alone, so the folder's mere existence does not count as half-way.
                for (const QString& name : alles())
                    if (name.startsWith(".ditto-") &&
                        !QDir(aussen.filePath(name)).isEmpty(QDir::Files))
                        mitten = true;
            }
            if (mitten) lauf.terminate();
            QVERIFY(lauf.waitForFinished(30000));
            if (!mitten) {
                QDir(aussen.filePath("ziel")).removeRecursively();
                continue;
            }
            // Either ending is accepted: an exit with an error code after tidying up, or death by
            // the signal. What matters is the next check, that neither the hidden folder nor ziel
            // remains.
            QVERIFY(lauf.exitCode() != 0 || lauf.exitStatus() == QProcess::CrashExit);
            QCOMPARE(alles(), QStringList());
            return;
        }
        QSKIP("Das Auspacken war jedes Mal fertig, bevor es beendet werden konnte.");
    }

    void kaputteArchive_data() {
        QTest::addColumn<QByteArray>("inhalt");
        QTest::addColumn<bool>("vorhanden");
        // With vorhanden false no file is written at all, and the content is ignored.
        QTest::newRow("fehlt") << QByteArray() << false;
        QTest::newRow("kein Zip") << QByteArray("das ist Text\n") << true;
        const QString gut = tmp.filePath("ganz.zip");
        schreibeZip(gut, {{"a.bin", ZipEintrag::Datei, Testdaten::zufall(200000)}});
        // A zip keeps its directory at the end, so a cut in the middle of the data loses that as
        // well.
        QTest::newRow("mitten in den Daten abgeschnitten") << lies(gut).left(100000) << true;
    }

    void kaputteArchive() {
        QFETCH(QByteArray, inhalt);
        QFETCH(bool, vorhanden);
        const QString zip = tmp.filePath("kaputt.zip");
        // tmp still holds the file from the row before, and the row without an archive needs this
        // path to be free.
        QFile::remove(zip);
        if (vorhanden) schreibe(zip, inhalt);
        const auto lauf = ditto({"-x", "-k", zip, tmp.filePath("kaputt")});
        QVERIFY(lauf.code != 0);
        // A finished sentence for "{name}: Auspacken fehlgeschlagen. {fehler}".
        QVERIFY2(lauf.fehler.trimmed().endsWith(QLatin1Char('.')), qPrintable(lauf.fehler));
        // No half-unpacked folder that a later run could take for complete.
        QVERIFY(!QFileInfo::exists(tmp.filePath("kaputt")));
        // The target's parent is tmp here, which is full of other tests' files, so the listing is
        // narrowed to the names of working folders.
        QCOMPARE(QDir(tmp.path()).entryList({".ditto-*"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    void kopiertOrdnerbaum() {
        const QString app = tmp.filePath("Quelle.app");
        schreibe(app + "/Contents/MacOS/torviflash", "programm", 0755);
        schreibe(app + "/Contents/Info.plist", "<plist/>");
        QDir().mkpath(app + "/Contents/Leer");
        // Mode 0500: an empty folder its owner may not write to. The copy must carry over both the
        // folder and this mode.
        QFile::setPermissions(app + "/Contents/Leer", QFile::ReadOwner | QFile::ExeOwner);
        QDir().mkpath(app + "/Contents/Resources");
        // The text is stored as given and counts from the link's folder, Contents/Resources. The
        // next link points at nothing and must still be copied as a link.
        QFile::link("../MacOS/torviflash", app + "/Contents/Resources/start");
        QFile::link("gibt-es-nicht", app + "/Contents/Resources/ins-leere");

        const QString ziel = tmp.filePath(".Neu.app");
        QCOMPARE(ditto({app, ziel}).code, 0);
        QCOMPARE(lies(ziel + "/Contents/MacOS/torviflash"), QByteArray("programm"));
        QCOMPARE(modus(ziel + "/Contents/MacOS/torviflash"), mode_t(0755));
        QCOMPARE(modus(ziel + "/Contents/Info.plist"), modus(app + "/Contents/Info.plist"));
        QCOMPARE(modus(ziel + "/Contents/Leer"), mode_t(0500));
        // The resolved path lies in the copy, not in the source, which holds only if the relative
        // text was kept.
        QCOMPARE(QFile::symLinkTarget(ziel + "/Contents/Resources/start"),
                 ziel + "/Contents/MacOS/torviflash");
        // isSymLink() looks at the link itself; exists() would follow it and report false.
        QVERIFY(QFileInfo(ziel + "/Contents/Resources/ins-leere").isSymLink());
        QCOMPARE(QFileInfo(ziel + "/Contents/MacOS/torviflash").lastModified(),
                 QFileInfo(app + "/Contents/MacOS/torviflash").lastModified());

        // Into an existing folder: merged, changed files replaced.
        schreibe(app + "/Contents/Info.plist", "<plist>neu</plist>");
        // This file exists only in the target, so it shows that the second run merges and does not
        // replace the whole folder. That run also meets the links and the read-only Leer left by
        // the first and must still return 0.
        schreibe(ziel + "/Contents/eigenes.txt", "bleibt");
        QCOMPARE(ditto({app, ziel}).code, 0);
        QCOMPARE(lies(ziel + "/Contents/Info.plist"), QByteArray("<plist>neu</plist>"));
        QCOMPARE(lies(ziel + "/Contents/eigenes.txt"), QByteArray("bleibt"));
    }

    void kopiertDatei() {
        schreibe(tmp.filePath("eine.txt"), "eins");
        // An existing folder as target takes the file in under its own name; in the second call
        // the target does not exist and becomes the name of the copy.
        QDir().mkpath(tmp.filePath("ordner"));
        QCOMPARE(ditto({tmp.filePath("eine.txt"), tmp.filePath("ordner")}).code, 0);
        QCOMPARE(lies(tmp.filePath("ordner/eine.txt")), QByteArray("eins"));
        QCOMPARE(ditto({tmp.filePath("eine.txt"), tmp.filePath("andere.txt")}).code, 0);
        QCOMPARE(lies(tmp.filePath("andere.txt")), QByteArray("eins"));
    }

    void kopieInSichSelbst() {
        schreibe(tmp.filePath("selbst/datei.txt"), "x");
        // The target lies inside the source, so the copy would become part of what is being
        // copied. It has to be refused before innen is created.
        const auto lauf = ditto({tmp.filePath("selbst"), tmp.filePath("selbst/innen")});
        QVERIFY(lauf.code != 0);
        QVERIFY(!QFileInfo::exists(tmp.filePath("selbst/innen")));
    }

    void kopieLegtOrdnerAn() {
        schreibe(tmp.filePath("quelle/a.txt"), "a");
        // The missing parents are created, and the contents of quelle go straight into ziel, with
        // no quelle folder in between.
        QCOMPARE(ditto({tmp.filePath("quelle"), tmp.filePath("neu/tief/ziel")}).code, 0);
        QCOMPARE(lies(tmp.filePath("neu/tief/ziel/a.txt")), QByteArray("a"));
    }

    void fehlendeQuelle() {
        const auto lauf = ditto({tmp.filePath("nichts"), tmp.filePath("ziel")});
        QVERIFY(lauf.code != 0);
        QVERIFY2(lauf.fehler.contains("gibt es nicht"), qPrintable(lauf.fehler));
        // Meaningful because no other test puts a ziel directly into tmp; the others keep theirs
        // in aussen.
        QVERIFY(!QFileInfo::exists(tmp.filePath("ziel")));
    }
};

// Supplies a main() without a GUI application, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDitto)
#include "tst_ditto.moc"
