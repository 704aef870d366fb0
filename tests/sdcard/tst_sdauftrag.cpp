#include "auftrag/auftrag.h"
#include "sdcard/sdcard.h"
#include "sdcard/vorlauf.h"
#include "tests/support/dashboard/attrappe.h"
#include "tests/support/datenordner.h"
#include "tests/support/karten/kartenaufbau.h"
#include "tests/support/karten/kartenauftrag.h"
#include "tests/support/karten/kartenbild.h"
#include "tests/support/karten/kartenliste.h"
#include "tests/support/karten/leseschranke.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/programmlauf.h"
#include "tests/support/shims/kartenfolge.h"
#include "tests/support/shims/vorladen.h"
#include "tests/support/testdaten.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <thread>

#include <cstdio>

namespace {

constexpr qint64 MiB = 1048576;
// How long a whole job may take: generous, none of these tests is about time.
constexpr int FRIST = 900;

using Testdaten::lies;

// The closing sentences are spelled out here, so a changed wording in the program fails these
// tests. DANACH also serves as the tail of longer verdicts, after a note about the reader or about
// a code that could not be written.
const QString DANACH = QStringLiteral("Die SD-Karte ist fertig.");
// Expected for a code given with the job when the device entry brings no danach_code of its own.
const QString DANACH_CODE = QStringLiteral(
    "Die SD-Karte ist fertig, der Beitrittscode ist drauf: Die Box hängt nach der Installation "
    "gleich an ihrer Anlage.");
// A code the tool fetched ties the box to no plant: the log and the verdict say so alike.
const QString DANACH_GEHOLT = QStringLiteral(
    "Die SD-Karte ist fertig. Der Code aus dem Dashboard ist drauf: Die Box erscheint nach der "
    "Installation bei deinem Betrieb als „nicht zugewiesen“; dort lässt sie sich einer Anlage "
    "zuweisen.");

} // namespace

// The SD-card job from the device list to the ejected card, through the real
// executable where a technician would use it.
class TestSdAuftrag : public QObject {
    Q_OBJECT

    QTemporaryDir arbeit{QStringLiteral("/dev/shm/tf-sd-XXXXXX")};
    DashboardAttrappe dashboard;

    // One test's world (its box entry next to a Lyra entry); the environment
    // points this process at it too.
    std::unique_ptr<Kartenaufbau> a;

    // Builds the box entry with the given image plan and puts a bare Lyra entry beside it. The
    // environment of this process is switched over only after the build has succeeded, so callers
    // must check the result before they use `a`. The default card of 64 MiB leaves room for the
    // default image, which needs 40 MiB.
    bool aufbauen(const Bauplan& plan = {}, qint64 karteMib = 64,
                  const QString& art = QStringLiteral("sd"), const QJsonObject& zusatz = {}) {
        // Each world gets a folder of its own from the XXXXXX template, while quelle() stays the
        // same path for every one of them.
        a = std::make_unique<Kartenaufbau>(arbeit.filePath(QStringLiteral("XXXXXX")), quelle());
        const QJsonObject lyra{{"id", "lyra"}, {"name", "Lyra"}, {"art", "lyra"}};
        if (!a->aufbauen({.bild = plan,
                          .art = art,
                          .zusatz = zusatz,
                          .daneben = {lyra},
                          .karteMib = karteMib}))
            return false;
        a->nutzen();
        return true;
    }

    // The card the job is given, as the app would have picked it.
    static std::optional<Medium> gewaehlt(const Testkarte& karte) {
        // The medium is a snapshot of the card at this moment. Tests that replug or swap the card
        // afterwards rely on that, because the job then has to compare the snapshot with what it
        // finds. An empty result means the disk was not offered as a card, and callers check for
        // it.
        const QList<Medium> medien = gewaehlteKarten({karte.disk()});
        if (medien.isEmpty()) return std::nullopt;
        return medien.first();
    }

    // One MiB of 0x5a, neither zeros nor an image head. Written to the card before a run, it tells
    // a card that was left alone from one whose head was zeroed or overwritten.
    static QByteArray muster() { return QByteArray(MiB, char(0x5a)); }

    // The job as the app hands it to the dispatcher.
    Auftrag auftragFuer(const QJsonObject& geraet, const Medium& medium, const QString& code,
                        const std::optional<QString>& token = {}) const {
        return kartenauftrag(geraet, quelle(), {medium}, code, token);
    }

    // Runs the dispatcher in this process, as the app does.
    StandBild fuehreAus(const QJsonObject& geraet, const Medium& medium, const QString& code,
                        const std::optional<QString>& token = {}) const {
        // The job runs to its end on the calling thread, so the state read afterwards is final.
        // Tests that must step in while the job runs start their own thread instead.
        Stand stand;
        Kern::auftrag(stand, auftragFuer(geraet, medium, code, token));
        return stand.lesen();
    }

    // Lies directly under the shared work folder, outside the folders of the single worlds, so
    // dropping a world does not take the path away.
    QString quelle() const { return arbeit.filePath(QStringLiteral("quelle")); }

    // The environment for a started program. A fault named here reaches only that program; a job
    // run in this process needs TORVIFLASH_STOERUNG set in its own environment.
    Umgebung umgebung(const QString& stoerung = {}) const { return a->umgebung(stoerung); }

  private slots:
    // Qt Test calls this after every row, also after one that a failed check ended early. The
    // fault variable must go here, or a later job in this process would meet the fault of an
    // earlier row.
    void cleanup() {
        a.reset();
        qunsetenv("TORVIFLASH_STOERUNG");
    }

    void initTestCase() {
        // A skip in initTestCase() skips the whole class, so a machine that cannot provide test
        // cards reports the reason instead of a row of failures.
        if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
        QVERIFY(arbeit.isValid());
        // In this process the stand-ins come from the build tree.
        qputenv("TORVIFLASH_SYSTEM", TORVI_STANDINS);
        QVERIFY(dashboard.alsWerkzeugApi());
    }

    void karteWirdGeschriebenUndBewiesen_data() {
        QTest::addColumn<QString>("endung");
        QTest::addColumn<qint64>("rest");
        QTest::addColumn<QString>("danachCode");
        // An empty danachCode leaves danach_code out of the device entry, so this row expects the
        // built-in sentence DANACH_CODE.
        QTest::newRow("xz") << ".img.xz" << qint64(0) << QString();
        QTest::newRow("gz, Größe kein Vielfaches von 512, eigener Schlusstext")
            << ".img.gz" << qint64(1000) << "Karte fertig, Code drauf. Box einschalten.";
    }

    void karteWirdGeschriebenUndBewiesen() {
        QFETCH(QString, endung);
        QFETCH(qint64, rest);
        QFETCH(QString, danachCode);
        Bauplan plan;
        plan.endung = endung;
        plan.rest = rest;
        plan.datenAbMib = {20, 33};
        // A file the image brings is replaced whole; what a cut left of an
        // earlier job's file in the making is gone.
        plan.startDateien = {{"network-config", "version: 1\n"}, {".torvi-neu", "halb"}};
        // The entry's own closing sentence is inserted only where the row brings one; an empty
        // string in the entry would be a different case from a missing key.
        QJsonObject zusatz;
        if (!danachCode.isEmpty()) zusatz.insert("danach_code", danachCode);
        QVERIFY(aufbauen(plan, 64, QStringLiteral("sd_wlan"), zusatz));
        const Testkarte& karte = a->karte();
        const Boximage& bild = a->bild;

        const QString protokoll = a->ordner.filePath(QStringLiteral("folge"));
        // The code is typed in lower case with a hyphen and must arrive on the card as AB2CD3. The
        // network name starts with a space and contains quotes, so trimming or careless quoting on
        // the way to network-config would show. The added shim environment records the reads,
        // writes and flushes on the device in the file `protokoll`.
        const Programmlauf lauf =
            starteProgramm({"--virtuell", "--auftrag", "box", "--ziel", karte.disk(), "--code",
                            "ab2c-d3", "--wlan", " Werkstatt \"5\""},
                           umgebung() + Kartenfolge::umgebung(karte.geraet(), protokoll), FRIST);
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        QCOMPARE(letzteZeile(lauf.aus), QStringLiteral("ERGEBNIS: SD-Karte fertig · ") +
                                            (danachCode.isEmpty() ? DANACH_CODE : danachCode));
        QVERIFY(lauf.fehler.isEmpty());
        QVERIFY2(!karte.angeschlossen(), "Die Karte wurde nicht ausgeworfen.");

        // Outside the boot partition the card holds the image byte for byte,
        // the last block padded with zeros up to 512.
        QCOMPARE(karte.lies(0, MiB), lies(bild.roh, 0, MiB));
        // The stretch from 1 MiB to 17 MiB is left out because the job puts its own files into the
        // boot partition there. From 17 MiB on the comparison runs to the last byte of the image.
        QCOMPARE(karte.lies(17 * MiB, bild.groesse - 17 * MiB),
                 lies(bild.roh, 17 * MiB, bild.groesse - 17 * MiB));
        // Rounds up to whole 512-byte blocks. A size of 40 MiB + 1000 bytes, for example, becomes
        // 40 MiB + 1024, so 24 zero bytes must follow the image. For a size that is already a
        // multiple of 512 the length is 0 and the next check compares nothing.
        const qint64 gepolstert = (bild.groesse + 511) / 512 * 512;
        QCOMPARE(karte.lies(bild.groesse, gepolstert - bild.groesse),
                 QByteArray(gepolstert - bild.groesse, '\0'));
        QCOMPARE(fatDatei(karte.datei(), "torvi-code.txt"), QByteArray("AB2CD3\n"));
        // The expected text comes from the same function the program has for this file, called
        // with the name exactly as typed, leading space included. The password is not among the
        // arguments above.
        QCOMPARE(fatDatei(karte.datei(), "network-config"),
                 Kern::wlanConfig(" Werkstatt \"5\"", "geheim123").toUtf8());
        // A file the job has no business with must survive the writing of the others.
        QVERIFY(!fatDatei(karte.datei(), "cmdline.txt").isEmpty());
        QCOMPARE(fatDatei(karte.datei(), ".torvi-neu"), QByteArray());
        QVERIFY(
            a->daten.protokoll().contains("Karte geschrieben und zurückgelesen: Prüfsumme stimmt"));
        // The card is flushed once its boot files are written, after the
        // proof of its head.
        const Kartenfolge folge = Kartenfolge::lies(protokoll);
        // Looks for the last read that begins at byte 0 and is exactly one MiB long, which is how
        // the proof of the head appears in the recording. Flushes before that read do not count;
        // one must come between it and the end of the recording.
        const auto kopfGelesen = folge.letztes([](const Kartenfolge::Ereignis& e) {
            return e.art == 'r' && e.stelle == 0 && e.laenge == MiB;
        });
        QVERIFY2(kopfGelesen && folge.flushZwischen(*kopfGelesen, folge.ereignisse.size()),
                 folge.text().toUtf8().constData());
    }

    void urteileUeberDieKarte_data() {
        QTest::addColumn<qint64>("mib");
        QTest::addColumn<QString>("stoerung");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("zeile");
        // The number after the colon is the place of the fault in MiB and comes back in the
        // message as MB. Here the second read is right, so the job succeeds with exit code 0 and
        // only adds advice about the reader to the normal verdict.
        QTest::newRow("Leser liest einmal falsch")
            << qint64(40) << "wechselnd:20" << 0
            << "ERGEBNIS: SD-Karte fertig · " + DANACH +
                   " Der Kartenleser hat beim Prüfen an einer Stelle falsch gelesen, beim zweiten "
                   "Lesen stimmte alles: Die Karte ist in Ordnung. Den Kartenleser bei Gelegenheit "
                   "tauschen.";
        // One bad place that stays bad on rereading fails the job. With an image of 40 MiB only
        // the data at 20 MiB remains in the plan, so there is a single place to complain about.
        QTest::newRow("eine schlechte Stelle")
            << qint64(40) << "fest:20" << 1
            << "FEHLER: Die Karte hat die Daten an einer Stelle (bei 20 MB) nicht richtig "
               "gespeichert. Bitte eine andere SD-Karte verwenden. Kommt das mit jeder Karte, "
               "liegt es am Kartenleser.";
        // The image of 524 MiB reaches past the fault at 512, so the data at 512, 516 and 520
        // falls into the bad stretch while the data at 20 is still right. That pattern, good up to
        // a point and bad from there on, calls for the verdict on forged cards.
        QTest::newRow("gefälschte Karte ab 512 MB")
            << qint64(524) << "ende:512" << 1
            << "FEHLER: Die Karte hat ab 512 MB nichts mehr richtig gespeichert. So verhalten sich "
               "gefälschte Karten, die mehr Speicher angeben, als sie haben. Bitte eine andere "
               "SD-Karte verwenden.";
    }

    void urteileUeberDieKarte() {
        QFETCH(qint64, mib);
        QFETCH(QString, stoerung);
        Bauplan plan;
        plan.mib = mib;
        plan.datenAbMib = {20, 512, 516, 520};
        // Drops data places that lie outside the image: 40 MiB leaves {20}, while 524 MiB keeps
        // all four.
        plan.datenAbMib.erase(std::remove_if(plan.datenAbMib.begin(), plan.datenAbMib.end(),
                                             [&](qint64 m) { return m >= mib; }),
                              plan.datenAbMib.end());
        // The card is 16 MiB larger than the image, 56 or 540 MiB, so no row can fail for lack of
        // room.
        QVERIFY(aufbauen(plan, mib + 16));

        const Programmlauf lauf =
            starteProgramm({"--virtuell", "--auftrag", "box", "--ziel", a->karte().disk()},
                           umgebung(stoerung), FRIST);
        // QTEST compares with the column of that name in the current row, which is why neither the
        // exit code nor the expected line is fetched above.
        QTEST(lauf.code, "code");
        QTEST(letzteZeile(lauf.aus), "zeile");
        QVERIFY(a->daten.protokoll().contains(QStringLiteral("  Prüfung: ")));
        QVERIFY(lauf.fehler.isEmpty());
        // Only a proven card keeps the boot signature of its partition table.
        QCOMPARE(a->karte().lies(510, 2),
                 lauf.code == 0 ? QByteArray("\x55\xaa") : QByteArray(2, '\0'));
    }

    // A card that was not proven never looks like a finished one: however the
    // read-back ended short of a proof, the job zeroes the first MiB again,
    // partition table and boot signature with it. A proven card keeps them.
    void unbewieseneKarteSiehtNieFertigAus_data() {
        QTest::addColumn<QString>("stoerung"); // TORVIFLASH_STOERUNG
        QTest::addColumn<QString>("schranke"); // reads of the card from 20 MiB on
        QTest::addColumn<QString>("fehler");
        QTest::newRow("beschädigte Stelle")
            << "fest:20"
            << ""
            << "Die Karte hat die Daten an einer Stelle (bei 20 MB) nicht richtig gespeichert. "
               "Bitte eine andere SD-Karte verwenden. Kommt das mit jeder Karte, liegt es am "
               "Kartenleser.";
        // Of the data at 20, 24 and 28 MiB the first is still stored correctly and the other two
        // are not, so the message names 24 as the start of the bad stretch.
        QTest::newRow("gefälschte Karte")
            << "ende:24"
            << ""
            << "Die Karte hat ab 24 MB nichts mehr richtig gespeichert. So verhalten sich "
               "gefälschte Karten, die mehr Speicher angeben, als sie haben. Bitte eine andere "
               "SD-Karte verwenden.";
        QTest::newRow("Zurücklesen endet vor dem Ende")
            << ""
            << "enden"
            << "Die Karte lässt sich nicht vollständig zurücklesen.";
        // The gate holds a read of the card until the test has asked for the cancel, so this row
        // does not depend on how fast the machine is.
        QTest::newRow("Abbruch beim Zurücklesen") << ""
                                                  << "halten"
                                                  << "Abgebrochen.";
        // An empty error marks the rows whose card counts as proven. They are the counterpart to
        // the rows above: the head must stay when the proof succeeds, even if that took a second
        // read.
        QTest::newRow("Leser liest einmal falsch: bewiesen") << "wechselnd:20"
                                                             << ""
                                                             << "";
        QTest::newRow("fehlerfrei: bewiesen") << ""
                                              << ""
                                              << "";
    }

    void unbewieseneKarteSiehtNieFertigAus() {
        QFETCH(QString, stoerung);
        QFETCH(QString, schranke);
        QFETCH(QString, fehler);
        Bauplan plan;
        plan.datenAbMib = {20, 24, 28};
        QVERIFY(aufbauen(plan));
        const Testkarte& karte = a->karte();
        const auto medium = gewaehlt(karte);
        QVERIFY(medium);
        // Makes sure the image carries the boot signature at all; otherwise a card without one
        // would say nothing about the job.
        QCOMPARE(lies(a->bild.roh, 510, 2), QByteArray("\x55\xaa"));
        // The job runs in this process, so the fault has to be set in this environment. cleanup()
        // takes it out again.
        if (!stoerung.isEmpty()) qputenv("TORVIFLASH_STOERUNG", stoerung.toUtf8());
        // Holds a gate only in the rows that ask for one. It is set up before the job starts and
        // acts on reads from 20 MiB on, so the proof is stopped after its beginning and before its
        // end.
        std::optional<Leseschranke> leser;
        if (!schranke.isEmpty())
            leser.emplace(karte.geraet(), 20 * MiB,
                          schranke == "enden" ? Leseschranke::Art::Enden
                                              : Leseschranke::Art::Halten);

        Stand stand;
        const Auftrag auftrag = auftragFuer(sdEintrag(a->bild), *medium, QString());
        // The job needs a thread of its own because the test has to cancel it while it is stuck in
        // a read.
        std::thread job([&] { Kern::auftrag(stand, auftrag); });
        // The cancel comes while a read of the card waits: before the proof for sure.
        const bool haelt = schranke != "halten" || leser->wartet();
        // The cancel is set before the read is let go. The other way round the job could finish
        // its proof before it noticed the cancel, and the row would see a finished card.
        if (schranke == "halten") {
            stand.setzeAbbruch(true);
            leser->frei();
        }
        job.join();
        // Checked only after the join. A failing QVERIFY returns from the function, and destroying
        // a std::thread that is still joinable ends the whole process.
        QVERIFY(haelt);

        QCOMPARE(stand.fehler().value_or(QString()), fehler);
        if (fehler.isEmpty()) {
            QCOMPARE(karte.lies(0, MiB), lies(a->bild.roh, 0, MiB));
        } else {
            // The head had already been written with the image, so zeros here show that the job
            // took it back and not merely that it never got that far.
            QCOMPARE(karte.lies(0, MiB), QByteArray(MiB, '\0'));
            // Only the head is taken back; the rest of the image stays as written.
            QCOMPARE(karte.lies(17 * MiB, 3 * MiB), lies(a->bild.roh, 17 * MiB, 3 * MiB));
        }
    }

    // An image entry the card could not be proven against is refused before
    // anything is fetched or written, for one card as for several.
    void unvollstaendigeAngabenVorDemLaden_data() {
        QTest::addColumn<QString>("schluessel");
        QTest::addColumn<QJsonValue>("wert"); // null: the entry's own value with a line break
        QTest::addColumn<int>("karten");
        // Two faults times one or two cards make four rows, because a job for several cards must
        // refuse a bad entry just as a job for one does.
        for (int karten : {1, 2}) {
            const QByteArray wie = karten == 1 ? ", eine Karte" : ", zwei Karten";
            QTest::newRow("Prüfsumme mit Zeilenumbruch" + wie)
                << "sha256_roh" << QJsonValue() << karten;
            QTest::newRow("Größe 1,5" + wie) << "groesse_roh" << QJsonValue(1.5) << karten;
        }
    }

    void unvollstaendigeAngabenVorDemLaden() {
        QFETCH(QString, schluessel);
        QFETCH(QJsonValue, wert);
        QFETCH(int, karten);
        // The world is built directly here because aufbauen() has no parameter for the number of
        // cards.
        a = std::make_unique<Kartenaufbau>(arbeit.filePath(QStringLiteral("XXXXXX")), quelle());
        QVERIFY(a->aufbauen({.karten = karten}));
        a->nutzen();
        QStringList disks;
        for (const auto& karte : a->karten) {
            // Every card gets the pattern before the job, so the loop at the end can show that
            // none of them was touched.
            QVERIFY(karte->schreibe(0, muster()));
            disks << karte->disk();
        }
        QJsonObject geraet = sdEintrag(a->bild);
        QJsonObject image = geraet.value("image").toObject();
        // For a null value the entry's own checksum gets a line break at its end. All its digits
        // are right, so only a check of the exact form can refuse it. The changed image object
        // must be put back into the device entry, since toObject() returned a copy.
        image.insert(schluessel, wert.isNull() ? QJsonValue(a->bild.sha256 + "\n") : wert);
        geraet.insert("image", image);

        Stand stand;
        Kern::auftrag(stand, kartenauftrag(geraet, quelle(), gewaehlteKarten(disks)));
        const StandBild b = stand.lesen();
        QCOMPARE(b.fehler.value_or(QString()),
                 QStringLiteral("Die Angaben zum Image in der Geräteliste sind unvollständig."));
        // The log must not even mention loading, which shows that the entry is checked before the
        // download starts and not after it.
        QVERIFY2(!b.protokoll.join('\n').contains("Image laden"),
                 qPrintable(b.protokoll.join('\n')));
        for (const auto& karte : a->karten)
            QCOMPARE(karte->lies(0, MiB), muster());
    }

    void befehlszeileWeistZurueck_data() {
        // An @ in the arguments stands for the real disk name, which is known only once the card
        // exists. In these rows arguments that are turned away give exit code 2 and a plain
        // sentence, while a job that ends with an error gives 1 and a line starting with FEHLER.
        QTest::addColumn<QStringList>("argumente");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("zeile");
        QTest::newRow("unbekanntes Gerät")
            << QStringList{"--auftrag", "gibtsnicht", "--ziel", "@"} << 2
            << "Gerät gibtsnicht steht nicht in der Geräteliste";
        QTest::newRow("ohne Ziel")
            << QStringList{"--auftrag", "box"} << 2 << "Ziel - ist kein erlaubter Datenträger";
        QTest::newRow("fremdes Ziel") << QStringList{"--auftrag", "box", "--ziel", "vda"} << 2
                                      << "Ziel vda ist kein erlaubter Datenträger";
        // The target is the real test card here, so the code alone decides the outcome.
        QTest::newRow("ungültiger Code")
            << QStringList{"--auftrag", "box", "--ziel", "@", "--code", "ABCDEI"} << 1
            << "FEHLER: Der Beitrittscode ist ungültig.";
        // The nonexistent target draws no complaint. The message is about the missing details of
        // the Lyra entry, which aufbauen() creates with id, name and kind only.
        QTest::newRow("Lyra braucht kein Ziel")
            << QStringList{"--auftrag", "lyra", "--ziel", "gibtsnicht"} << 1
            << "FEHLER: Die Geräteliste enthält keine Angaben zur Lyra für den Mac.";
    }

    void befehlszeileWeistZurueck() {
        QFETCH(QStringList, argumente);
        QVERIFY(aufbauen());
        QVERIFY(a->karte().schreibe(0, muster()));
        // Replaces the placeholder inside each argument; rows without an @ stay as they are.
        argumente.replaceInStrings(QStringLiteral("@"), a->karte().disk());
        const Programmlauf lauf =
            starteProgramm(QStringList{"--virtuell"} + argumente, umgebung(), FRIST);
        QTEST(lauf.code, "code");
        QTEST(letzteZeile(lauf.aus), "zeile");
        QCOMPARE(a->karte().lies(0, MiB), muster());
    }

    // A code belongs to one box: written once onto a proven card, the
    // command line refuses it again, before the card is touched, with a
    // sentence that names when and the option that allows it once.
    void codeNurEinmal() {
        QVERIFY(aufbauen());
        Testkarte& karte = a->karte();
        // A finished job ejects the card, so it is plugged in again before the next run. The
        // pattern goes on afterwards, so each run starts with a known head and a refusal can be
        // told from a write. The disk name is asked for on every call and not kept from an earlier
        // one.
        const auto schreiben = [&](const QStringList& zusatz) {
            if (!karte.angeschlossen() && !karte.neuEinstecken()) return Programmlauf{};
            karte.schreibe(0, muster());
            return starteProgramm(
                QStringList{"--virtuell", "--auftrag", "box", "--ziel", karte.disk()} + zusatz,
                umgebung(), FRIST);
        };
        // The time is taken in whole seconds before and after the run, and the noted time must
        // fall between the two. This avoids guessing how long the job takes.
        const qint64 vorher = QDateTime::currentSecsSinceEpoch();
        Programmlauf lauf = schreiben({"--code", "ab2c-d3"});
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        const qint64 nachher = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(fatDatei(karte.datei(), "torvi-code.txt"), QByteArray("AB2CD3\n"));
        // The note was written by the started program and is read here by this process, which
        // works because both are pointed at the same data folder. The lookup uses the normalised
        // form of the code.
        const auto wann = Kern::codeGeschrieben(QStringLiteral("AB2CD3"));
        QVERIFY(wann && wann->toSecsSinceEpoch() >= vorher && wann->toSecsSinceEpoch() <= nachher);
        // Date and time come from the note itself and not from the clock, so a minute or a day
        // ending during the test does not change the expected sentence.
        const QString abgelehnt =
            "Diesen Beitrittscode hat Torvi Flash am " + wann->toString("dd.MM.yyyy") + " um " +
            wann->toString("HH:mm") +
            " schon auf eine Karte geschrieben. Ein Code gilt nur für eine Box. Für eine verlorene "
            "oder kaputte Karte dieser Box noch einmal mit --code-nochmal starten.";

        // Typed otherwise, the same code.
        lauf = schreiben({"--code", "AB2CD3"});
        QCOMPARE(lauf.code, 2);
        // The whole output is compared and not just its last line: a refusal prints its sentence
        // and no trace of a job that had begun.
        QCOMPARE(QString::fromUtf8(lauf.aus), abgelehnt + "\n");
        QCOMPARE(karte.lies(0, MiB), muster());

        // The option allows it for this run; the next run asks for it again.
        lauf = schreiben({"--code", "AB2CD3", "--code-nochmal"});
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        QCOMPARE(fatDatei(karte.datei(), "torvi-code.txt"), QByteArray("AB2CD3\n"));
        // The option does no harm with a code that was never written, and it may stand before the
        // code on the command line.
        lauf = schreiben({"--code-nochmal", "--code", "XY9ZW8"});
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        lauf = schreiben({"--code", "AB2CD3"});
        QCOMPARE(lauf.code, 2);
        // Only the beginning is compared, since the second writing of this code may have given it
        // a newer time than the one in `abgelehnt`.
        QVERIFY(letzteZeile(lauf.aus).startsWith("Diesen Beitrittscode hat Torvi Flash am "));
        QCOMPARE(karte.lies(0, MiB), muster());
        // Without a code nothing is asked.
        lauf = schreiben({});
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
    }

    // A job that does not prove its card gives its code to no box: it is
    // not noted, and the same code may be written next.
    void gescheiterterAuftragVermerktNichts() {
        Bauplan plan;
        // Puts image data where the fault at 20 MiB strikes in the first run.
        plan.datenAbMib = {20};
        QVERIFY(aufbauen(plan));
        const Testkarte& karte = a->karte();
        Programmlauf lauf = starteProgramm(
            {"--virtuell", "--auftrag", "box", "--ziel", karte.disk(), "--code", "AB2CD3"},
            umgebung(QStringLiteral("fest:20")), FRIST);
        QCOMPARE(lauf.code, 1);
        // The code had been handed to a job that wrote to the card, so this shows that the note
        // depends on the proof and not on the start of writing.
        QVERIFY(!Kern::codeGeschrieben(QStringLiteral("AB2CD3")));
        // The card is not plugged in again in between: a failed job has to leave it attached, or
        // this run would not find its target. Neither is --code-nochmal given, since the code must
        // still count as unused.
        lauf = starteProgramm(
            {"--virtuell", "--auftrag", "box", "--ziel", karte.disk(), "--code", "AB2CD3"},
            umgebung(), FRIST);
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        QVERIFY(Kern::codeGeschrieben(QStringLiteral("AB2CD3")));
    }

    void medienZeigtNurDasTestabbild() {
        QVERIFY(aufbauen());
        auto umg = umgebung();
        Programmlauf lauf = starteProgramm({"--medien", "--virtuell"}, umg, FRIST);
        QCOMPARE(lauf.code, 0);
        // One line per medium, with disk name, size in bytes and label parted by tabs. The 64 MiB
        // card gives 64 * 1048576 = 67108864 bytes.
        QCOMPARE(lauf.aus, (a->karte().disk() + "\t67108864\t64 MB · Abbild\n").toUtf8());

        // With this variable set to nothing the listing is empty and still exits with 0, so having
        // no card is not an error here. The two options also change places, since their order must
        // not matter.
        umg.append({"TORVIFLASH_ABBILD", QString()});
        lauf = starteProgramm({"--virtuell", "--medien"}, umg, FRIST);
        QCOMPARE(lauf.code, 0);
        QCOMPARE(lauf.aus, QByteArray());
    }

    void schreibfehlerDerKarte() {
        Bauplan plan;
        plan.datenAbMib = {20};
        QVERIFY(aufbauen(plan));
        const Testkarte& karte = a->karte();
        // The pattern makes the last check meaningful: zeros in the head can then only come from
        // the job.
        QVERIFY(karte.schreibe(0, muster()));
        // The shim makes writes to this one device fail from 20 MiB on, and only in the started
        // program. By then the job has written a good part of the image and has to clean up after
        // itself.
        const Programmlauf lauf = starteProgramm(
            {"--virtuell", "--auftrag", "box", "--ziel", karte.disk()},
            umgebung() + mitShim(TORVI_SHIM_SCHREIBFEHLER, karte.geraet(), 20 * MiB), FRIST);
        QCOMPARE(lauf.code, 1);
        // The system's own text for EIO is put into the expected line, so the test does not depend
        // on the language of the machine.
        QCOMPARE(letzteZeile(lauf.aus),
                 QStringLiteral("FEHLER: Schreiben auf die Karte fehlgeschlagen (%1). Ist der "
                                "Schreibschutz-Schieber an der Karte aktiv?")
                     .arg(QString::fromLocal8Bit(std::strerror(EIO))));
        // An interrupted card never looks finished.
        QCOMPARE(karte.lies(0, MiB), QByteArray(MiB, '\0'));
    }

    void karteWirdWiedererkannt_data() {
        QTest::addColumn<QString>("wechsel");
        QTest::addColumn<QString>("fehler");
        QTest::newRow("dieselbe Karte neu eingesteckt") << "neu"
                                                        << "";
        QTest::newRow("andere Karte im selben Leser")
            << "andere"
            << "Die gewählte Karte ist nicht mehr da oder wurde getauscht. Bitte neu auswählen.";
        QTest::newRow("Schreibschutz") << "schreibschutz"
                                       << "Die Karte ist schreibgeschützt. Den kleinen Schieber an "
                                          "der Seite der SD-Karte nach "
                                          "oben schieben und noch einmal starten.";
    }

    void karteWirdWiedererkannt() {
        QFETCH(QString, wechsel);
        QFETCH(QString, fehler);
        QVERIFY(aufbauen());
        Testkarte& karte = a->karte();
        // Taken before the card is replugged or swapped, so the job gets the description of the
        // earlier card and has to recognise it or refuse.
        const auto medium = gewaehlt(karte);
        QVERIFY(medium);

        if (wechsel == "neu") QVERIFY(karte.neuEinstecken());
        if (wechsel == "schreibschutz") QVERIFY(karte.neuEinstecken(true));
        // The other card has 96 MiB instead of 64, so it differs from the chosen one in size.
        if (wechsel == "andere") QVERIFY(karte.tauschen(96 * MiB));
        // Written after the change, so the pattern is on the card that the job will find in the
        // reader.
        QVERIFY(karte.schreibe(0, muster()));

        const StandBild b = fuehreAus(sdEintrag(a->bild), *medium, QString());
        QCOMPARE(b.fehler.value_or(QString()), fehler);
        if (fehler.isEmpty())
            QCOMPARE(b.ergebnis->text, DANACH);
        else
            QCOMPARE(karte.lies(0, MiB), muster());
    }

    void zuKleineKarteVorDemLaden() {
        QVERIFY(aufbauen());
        // A medium made up by hand with 32 * 1048576 = 33554432 bytes, less than the 40 MiB of the
        // image. The refusal has to come from the size stated here, before the job needs the
        // device itself.
        Medium klein{"loop99",         "Abbild", 32 * MiB, "loop99|Abbild|33554432||",
                     "32 MB · Abbild", true};
        const StandBild b = fuehreAus(sdEintrag(a->bild), klein, QString());
        QCOMPARE(b.fehler.value_or(QString()),
                 QStringLiteral("Die Karte ist zu klein: Das Image braucht 40 MB."));
        // An empty cache shows that nothing was downloaded for a card that could not take the
        // image.
        QVERIFY(QDir(a->daten.datei("cache")).isEmpty());
    }

    void codeVomDashboard_data() {
        QTest::addColumn<bool>("erreichbar");
        QTest::newRow("Dashboard liefert") << true;
        QTest::newRow("Dashboard gestört") << false;
    }

    void codeVomDashboard() {
        QFETCH(bool, erreichbar);
        QVERIFY(aufbauen());
        const Testkarte& karte = a->karte();
        const auto medium = gewaehlt(karte);
        QVERIFY(medium);
        QVERIFY(karte.schreibe(0, muster()));
        dashboard.zuruecksetzen();
        const QString token = dashboard.tokenAnlegen(QStringLiteral("Elektro Huber"));
        if (!erreichbar)
            dashboard.vorgeben(QStringLiteral("code"), {500, "<html>kaputt</html>", "text/html"});

        // No code but a token: this combination makes the job fetch a code from the dashboard.
        const StandBild b = fuehreAus(sdEintrag(a->bild), *medium, QString(), token);
        if (!erreichbar) {
            QCOMPARE(b.fehler.value_or(QString()), QStringLiteral("Antwort des Servers: HTTP 500"));
            // The card still holds the pattern, so the code is fetched before the first write. A
            // dashboard that fails costs the user no card.
            QCOMPARE(karte.lies(0, MiB), muster());
            return;
        }
        QVERIFY2(!b.fehler, qPrintable(b.fehler.value_or(QString())));
        const QStringList codes = dashboard.codes(token);
        // Exactly one code per box: a job that asked twice would leave an unused one behind at the
        // dashboard.
        QCOMPARE(codes.size(), 1);
        QCOMPARE(fatDatei(karte.datei(), "torvi-code.txt"), (codes[0] + "\n").toUtf8());
        const QString log = b.protokoll.join('\n');
        QVERIFY2(log.contains("Code ohne Anlage geholt (Betrieb Elektro Huber): Die Box erscheint "
                              "dort als „nicht zugewiesen“"),
                 qPrintable(log));
        QCOMPARE(b.ergebnis->text, DANACH_GEHOLT);
        QVERIFY(!b.ergebnis->text.contains("an ihrer Anlage"));
        // The token gives access to the account, so it must not turn up in the log that users see
        // and pass on.
        QVERIFY(!b.protokoll.join('\n').contains(token));
    }

    // The boot files of an image whose boot partition never shows (no
    // cmdline.txt): a code that cannot be written leaves a proven card; a
    // WLAN file that cannot, or a cancel while either waits for the
    // partition, leaves a card that does not start. Nothing stays mounted.
    void startdateienOhneStartpartition_data() {
        QTest::addColumn<bool>("wlan");
        QTest::addColumn<bool>("abbrechen");
        QTest::addColumn<QString>("fehler");
        const QString nichtEingehaengt =
            QStringLiteral("Die Startpartition der Karte wird nicht eingehängt.");
        // An empty error stands for a job that succeeds although the code did not get onto the
        // card.
        QTest::newRow("nur Code") << false << false << QString();
        QTest::newRow("WLAN") << true << false << nichtEingehaengt;
        QTest::newRow("Abbruch beim Code") << false << true << "Abgebrochen.";
        QTest::newRow("Abbruch beim WLAN") << true << true << "Abgebrochen.";
    }

    void startdateienOhneStartpartition() {
        QFETCH(bool, wlan);
        QFETCH(bool, abbrechen);
        QFETCH(QString, fehler);
        Bauplan plan;
        // Without cmdline.txt the partition never counts as the boot partition, so the job keeps
        // looking for it until its tries or the user's patience run out.
        plan.cmdline = false;
        QVERIFY(aufbauen(plan));
        const Testkarte& karte = a->karte();
        const auto medium = gewaehlt(karte);
        QVERIFY(medium);
        Stand stand;
        const QString art = wlan ? QStringLiteral("sd_wlan") : QStringLiteral("sd");
        Auftrag auftrag = auftragFuer(sdEintrag(a->bild, art), *medium, QStringLiteral("AB2CD3"));
        if (wlan)
            auftrag.wlan = WlanDaten{QStringLiteral("Werkstatt"), QStringLiteral("geheim123")};
        // A job to be cancelled would wait here for four minutes without the
        // cancel; the others give up after three looks.
        auftrag.takt.partitionsVersuche = abbrechen ? 2 : 3;
        // Tries times pause gives the waiting time: 2 * 120 s is the four minutes of a job to be
        // cancelled, 3 * 0.5 s makes 1.5 s for the others. A prompt end after the cancel therefore
        // shows that the pause itself can be interrupted.
        auftrag.takt.partitionsPause = abbrechen ? 120 : 0.5;
        const QString schritt =
            wlan ? QStringLiteral("WLAN wird auf die Karte geschrieben")
                 : QStringLiteral("Beitrittscode wird auf die Karte geschrieben");
        std::thread job([&] { Kern::auftrag(stand, auftrag); });
        if (abbrechen) {
            // Waits until the job reports the step in which it looks for the partition, for two
            // minutes at most. A job that ends early also stops the wait, so it does not use up
            // the whole time.
            const bool wartet = QTest::qWaitFor(
                [&] { return stand.fertig() || stand.lesen().schritt == schritt; }, 120000);
            stand.setzeAbbruch(true);
            QVERIFY(wartet);
        }
        // FRIST counts seconds and qWaitFor() milliseconds, hence the factor of 1000.
        const bool endet = QTest::qWaitFor([&] { return stand.fertig(); }, FRIST * 1000);
        job.join();
        QVERIFY(endet);
        const StandBild b = stand.lesen();
        QVERIFY2(b.fehler.value_or(QString()) == fehler, qPrintable(b.protokoll.join('\n')));
        QCOMPARE(kartenReste(karte.disk()), QStringList());
        if (fehler.isEmpty()) {
            QCOMPARE(b.ergebnis->text,
                     "Der Beitrittscode ließ sich nicht auf die Karte schreiben, die Karte selbst "
                     "ist in Ordnung. " +
                         DANACH);
            QVERIFY(b.protokoll.join('\n').contains(
                "Beitrittscode nicht auf der Karte: Die Startpartition der Karte wird nicht "
                "eingehängt."));
            QCOMPARE(karte.lies(0, MiB), lies(a->bild.roh, 0, MiB));
        } else {
            // The image had been proven by then, yet the head is zeroed again: a box without its
            // WLAN file, or from a cancelled job, must not start from this card.
            QCOMPARE(karte.lies(0, MiB), QByteArray(MiB, '\0'));
        }
        // Outside the boot partition, which the system may have touched when
        // it mounted it, the card holds the image.
        QCOMPARE(karte.lies(17 * MiB, a->bild.groesse - 17 * MiB),
                 lies(a->bild.roh, 17 * MiB, a->bild.groesse - 17 * MiB));
    }

    void schlechterCacheWirdErsetzt_data() {
        QTest::addColumn<QString>("schaden");
        QTest::newRow("Bytes mitten in der Datei verändert") << "verändert";
        QTest::newRow("Datei abgeschnitten") << "abgeschnitten";
        // Decodes without a fault, to an image of the right size.
        QTest::newRow("ein anderes Image") << "anders";
    }

    // Decoding starts on the cached file before its check has ended: a file
    // the check throws out is fetched again, and the card gets the image of
    // the list, decoded from the new file.
    void schlechterCacheWirdErsetzt() {
        QFETCH(QString, schaden);
        Bauplan plan;
        plan.datenAbMib = {20, 33};
        QVERIFY(aufbauen(plan));
        const QByteArray gut = lies(a->bild.gepackt);
        QByteArray schlecht = gut;
        // Overwrites 64 bytes in the middle with 64 others, so the length stays the same and only
        // the content can give the damage away.
        if (schaden == "verändert")
            schlecht.replace(schlecht.size() / 2, 64, QByteArray(64, char(0x33)));
        else if (schaden == "abgeschnitten")
            schlecht.truncate(schlecht.size() / 2);
        else {
            // Packs other image data of the same size. It unpacks cleanly, so neither the decoder
            // nor a look at the size notices it; only a checksum does.
            const QString roh = a->ordner.filePath(QStringLiteral("anders.img"));
            const QString anders = packe(Testdaten::schreibe(roh, bilddaten(a->bild.groesse, 99)),
                                         QStringLiteral("xz"));
            QVERIFY(!anders.isEmpty());
            schlecht = lies(anders);
        }
        // The cache names a file after the checksum of the packed image. The bad content goes
        // under the name of the good file, so the job finds it and starts with it.
        const QString imCache =
            Testdaten::schreibe(a->daten.datei(QStringLiteral("cache/") + a->bild.shaGepackt +
                                               QStringLiteral(".img.xz")),
                                schlecht);
        const Testkarte& karte = a->karte();

        const Programmlauf lauf = starteProgramm(
            {"--virtuell", "--auftrag", "box", "--ziel", karte.disk()}, umgebung(), FRIST);
        QVERIFY2(lauf.code == 0, lauf.aus.constData());
        QCOMPARE(letzteZeile(lauf.aus), QStringLiteral("ERGEBNIS: SD-Karte fertig · ") + DANACH);
        // No code and no WLAN are given, so the job adds no boot files and the whole image can be
        // compared, boot partition included.
        QCOMPARE(karte.lies(0, a->bild.groesse), lies(a->bild.roh));
        // The bad file must not stay in the cache, or the next job would start on it again.
        QCOMPARE(lies(imCache), gut);
    }

    void vorlaufGiltNurFuerSeineDatei_data() {
        QTest::addColumn<bool>("ersetzt");
        QTest::newRow("Cache unverändert") << false;
        QTest::newRow("Cache nach dem Start ersetzt") << true;
    }

    // The command line starts decoding the cached image before the job. The
    // job takes that decoding over only while the file is the one it started
    // on. In the second row it started on another image of the same size,
    // which a download then replaced by the right one before the job began.
    void vorlaufGiltNurFuerSeineDatei() {
        QFETCH(bool, ersetzt);
        Bauplan plan;
        plan.datenAbMib = {20, 33};
        QVERIFY(aufbauen(plan));
        const QString imCache = a->daten.datei(QStringLiteral("cache/") + a->bild.shaGepackt +
                                               QStringLiteral(".img.xz"));
        // QFile::copy() creates no folders, and no job has run in this world yet that could have
        // made the cache.
        QVERIFY(QDir().mkpath(QFileInfo(imCache).path()));
        const QString roh = a->ordner.filePath(QStringLiteral("anders.img"));
        const QString anders =
            packe(Testdaten::schreibe(roh, bilddaten(a->bild.groesse, 99)), QStringLiteral("xz"));
        QVERIFY(!anders.isEmpty());
        // In the second row the wrong image lies under the right name when decoding starts.
        QVERIFY(QFile::copy(ersetzt ? anders : a->bild.gepackt, imCache));
        const auto medium = gewaehlt(a->karte());
        QVERIFY(medium);

        Stand stand;
        Auftrag auftrag = auftragFuer(sdEintrag(a->bild), *medium, QString());
        // Decoding begins here, with the same Stand and the same timing as the job that may take
        // it over later.
        auftrag.vorlauf = Vorlauf::starte(stand, auftrag.geraet, auftrag.takt);
        QVERIFY(auftrag.vorlauf);
        if (ersetzt) {
            // The right file is first copied completely under another name and then moved into
            // place. A rename puts a new file behind the name, while a decoder that has the old
            // one open goes on reading the old content. QFile::rename() would refuse because the
            // target exists, so the system call is used.
            const QString neu = imCache + QStringLiteral(".neu");
            QVERIFY(QFile::copy(a->bild.gepackt, neu));
            QVERIFY(::rename(QFile::encodeName(neu).constData(),
                             QFile::encodeName(imCache).constData()) == 0);
        }
        Kern::auftrag(stand, auftrag);

        const StandBild bild = stand.lesen();
        QVERIFY2(!bild.fehler, qPrintable(bild.fehler.value_or(QString())));
        // In both rows the card must hold the image of the list. Had the job taken over the early
        // decoding in the second row, the other image would be here.
        QCOMPARE(a->karte().lies(0, a->bild.groesse), lies(a->bild.roh));
        QCOMPARE(lies(imCache), lies(a->bild.gepackt));
    }
};

// Runs without a GUI application object, so no display is needed. The moc include below it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSdAuftrag)
#include "tst_sdauftrag.moc"
