#include "download/download.h"
#include "tests/support/datenordner.h"
#include "tests/support/httpserver/pruefserver.h"
#include "tests/support/httpserver/vermittler.h"
#include "tests/support/nginx/nginx.h"
#include "tests/support/testdaten.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

using Testdaten::fehlerVon;
using Testdaten::kurz;
using Testdaten::lies;
using Testdaten::schreibe;
using Testdaten::zufall;
using Art = Pruefserver::Art;

namespace {

// Ranged from 1 MiB on, so that test files stay small.
constexpr qint64 TEILE_AB = 1048576;
constexpr qint64 EINZELN = 300000;           // single stream
constexpr qint64 GETEILT = 2 * TEILE_AB + 5; // eight ranges of 262145 bytes, the last shorter
constexpr qint64 STUECK = (GETEILT + 7) / 8;

QList<QByteArray> bereicheFuer(const Pruefserver& server, const QString& pfad) {
    QList<QByteArray> bereiche;
    for (const auto& a : server.anfragen())
        if (a.pfad == pfad) bereiche << a.bereich;
    return bereiche;
}

// Waits until `bedingung` holds, at most a minute; false when it never did.
bool warteBis(const std::function<bool()>& bedingung) {
    QElapsedTimer uhr;
    uhr.start();
    while (!bedingung()) {
        if (uhr.elapsed() > 60000) return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

// The download engine: one resumable stream, or eight byte ranges.
class TestAbruf : public QObject {
    Q_OBJECT

    Datenordner ordner;
    QTemporaryDir tmp;
    Pruefserver server;
    const QByteArray klein = zufall(EINZELN, 1);
    const QByteArray gross = zufall(GETEILT, 2);

    QString teil(const QString& name) const { return tmp.filePath(name + ".teil"); }

  private slots:
    void initTestCase() {
        qputenv("TORVIFLASH_TEILE_AB", QByteArray::number(TEILE_AB));
        QCOMPARE(TF_TEILE_AB(), TEILE_AB);
        server.datei("klein.bin", klein);
        server.datei("gross.bin", gross);
    }

    void init() { server.stoerungenLoeschen(); }

    // A partial file of 100 bytes: resumed after them on 206, rewritten on 200.
    void einzelnFortsetzen_data() {
        QTest::addColumn<bool>("ganzeDatei");
        QTest::addColumn<QByteArray>("erwartet");
        QTest::newRow("206 hängt an") << false << QByteArray(100, 'x') + klein.mid(100);
        QTest::newRow("200 schreibt neu") << true << klein;
    }

    void einzelnFortsetzen() {
        QFETCH(bool, ganzeDatei);
        const QString pfad = QStringLiteral("fortsetzen%1.bin").arg(ganzeDatei);
        server.datei(pfad, klein);
        if (ganzeDatei) server.stoerung(pfad, Pruefserver::fehler(Art::GanzeDatei));
        const QString ziel = schreibe(teil(pfad), QByteArray(100, 'x'));
        Stand stand;
        Kern::abrufen(stand, server.basis() + pfad, ziel, EINZELN, "Image laden", kurz(0.05));
        QTEST(lies(ziel), "erwartet");
        QCOMPARE(bereicheFuer(server, pfad), QList<QByteArray>{"bytes=100-"});
        const StandBild bild = stand.lesen();
        QCOMPARE(bild.schritt, QStringLiteral("Image laden"));
        QCOMPARE(bild.text, QStringLiteral("0 MB von 0 MB"));
        QCOMPARE(bild.prozent, 100.0);
    }

    // A partial file of the listed size is left to the checksum; a longer one
    // is not trusted and loaded anew.
    void einzelnVollerOderZuLangerTeil_data() {
        QTest::addColumn<qint64>("vorhanden");
        QTest::addColumn<bool>("neuGeladen");
        QTest::newRow("genau so groß") << EINZELN << false;
        QTest::newRow("größer") << EINZELN + 7 << true;
    }

    void einzelnVollerOderZuLangerTeil() {
        QFETCH(qint64, vorhanden);
        QFETCH(bool, neuGeladen);
        const QString ziel = schreibe(teil("lang"), QByteArray(vorhanden, 'x'));
        const qsizetype vorher = server.anfragen().size();
        Stand stand;
        Kern::abrufen(stand, server.basis() + "klein.bin", ziel, EINZELN, "Image laden",
                      kurz(0.05));
        QCOMPARE(lies(ziel), neuGeladen ? klein : QByteArray(vorhanden, 'x'));
        QCOMPARE(server.anfragen().size(), vorher + (neuGeladen ? 1 : 0));
        if (neuGeladen) QCOMPARE(server.anfragen().last().bereich, QByteArray());
    }

    // A server that sends more than the list names is stopped at the listed size.
    void einzelnZuViel_data() {
        QTest::addColumn<Art>("art");
        QTest::addColumn<qint64>("vorhanden");
        QTest::newRow("angekündigt") << Art::GanzeDatei << qint64(0);
        QTest::newRow("angekündigt beim Fortsetzen") << Art::Status << qint64(100);
        QTest::newRow("ohne Länge, endlos") << Art::Endlos << qint64(0);
        QTest::newRow("ohne Länge, endlos beim Fortsetzen") << Art::Endlos << qint64(100);
    }

    void einzelnZuViel() {
        QFETCH(Art, art);
        QFETCH(qint64, vorhanden);
        const QString pfad = QStringLiteral("zuviel%1.bin").arg(server.anfragen().size());
        server.datei(pfad, klein + klein + klein + klein + klein);
        if (art != Art::Status) server.stoerung(pfad, Pruefserver::fehler(art));
        const QString ziel = schreibe(teil(pfad), klein.left(vorhanden));
        Stand stand;
        QCOMPARE(fehlerVon([&] {
                     Kern::abrufen(stand, server.basis() + pfad, ziel, EINZELN, "Image laden",
                                   kurz(0.05));
                 }),
                 QStringLiteral("Der Server liefert zu viel."));
        QVERIFY2(QFileInfo(ziel).size() <= EINZELN,
                 qPrintable(QString::number(QFileInfo(ziel).size())));
    }

    // A slow download that keeps making progress has no overall limit; what
    // it has done so far stays visible while it runs.
    void langsamAberStetig() {
        Pruefserver langsam;
        const QByteArray inhalt = zufall(6000, 3);
        langsam.datei("langsam.bin", inhalt);
        // Six seconds in all, twice the wait for data below, with a little
        // data every 20 ms: no gap ever comes near that wait.
        langsam.bremse(1000);
        Takt takt = kurz(0.05);
        takt.datenFrist = 3;
        const QString ziel = teil("langsam");
        Stand stand;
        std::atomic<bool> fertig = false;
        std::thread lauf([&] {
            Kern::abrufen(stand, langsam.basis() + "langsam.bin", ziel, inhalt.size(),
                          "Image laden", takt);
            fertig = true;
        });
        QSet<double> gesehen;
        while (!fertig) {
            gesehen.insert(stand.lesen().prozent);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        lauf.join();
        QCOMPARE(lies(ziel), inhalt);
        gesehen.remove(100);
        gesehen.remove(-1);
        gesehen.remove(0);
        QVERIFY2(gesehen.size() >= 3, qPrintable(QString::number(gesehen.size())));
    }

    void einzelnUnbekannteGroesse() {
        const QString ziel = schreibe(teil("unbekannt"), klein.left(1000));
        Stand stand;
        Kern::abrufen(stand, server.basis() + "klein.bin", ziel, 0, "Datei laden", kurz(0.05));
        QCOMPARE(lies(ziel), klein);
        QCOMPARE(server.anfragen().last().bereich, QByteArray("bytes=1000-"));
        // The size announced by the server makes progress measurable.
        QCOMPARE(stand.lesen().prozent, 100.0);
        QCOMPARE(server.anfragen().last().agent, QByteArray("TorviFlash-Mac/1.5.3"));
    }

    void einzelnUmleitung() {
        Pruefserver::Stoerung um;
        um.art = Art::Umleiten;
        um.ziel = "klein.bin";
        server.stoerung("alt.bin", um);
        Stand stand;
        const QString ziel = teil("umleitung");
        Kern::abrufen(stand, server.basis() + "alt.bin", ziel, EINZELN, "Image laden", kurz(0.05));
        QCOMPARE(lies(ziel), klein);
    }

    void einzelnFehler_data() {
        QTest::addColumn<QString>("pfad");
        QTest::addColumn<QString>("adresse"); // empty: the server's address of pfad
        QTest::addColumn<qint64>("vorhanden");
        QTest::addColumn<QString>("fehler");
        // The stalling row alone is about the wait for data; it stays short there.
        QTest::newRow("404") << "fehlt.bin"
                             << "" << qint64(0) << "HTTP 404";
        QTest::newRow("503") << "503.bin"
                             << "" << qint64(0) << "HTTP 503";
        QTest::newRow("bricht ab") << "halb.bin"
                                   << "" << qint64(0) << "Verbindung abgebrochen";
        QTest::newRow("hängt") << "haengt.bin"
                               << "" << qint64(0)
                               << "Der Server hat 2 Sekunden lang keine Daten geschickt.";
        QTest::newRow("keine Adresse")
            << ""
            << "http://127.0.0.1:port/x" << qint64(0)
            << "Die Adresse „http://127.0.0.1:port/x“ ist keine gültige Internetadresse.";
        // A finished partial file of unknown size can never be resumed.
        QTest::newRow("416 verwirft den Teil") << "klein.bin"
                                               << "" << EINZELN << "HTTP 416";
    }

    void einzelnFehler() {
        QFETCH(QString, pfad);
        QFETCH(QString, adresse);
        QFETCH(qint64, vorhanden);
        server.datei("halb.bin", klein);
        server.datei("haengt.bin", klein);
        server.stoerung("503.bin", Pruefserver::mitStatus(503));
        server.stoerung("halb.bin", Pruefserver::fehler(Art::HalbAbbrechen));
        server.stoerung("haengt.bin", Pruefserver::fehler(Art::Haengen));
        const QString ziel = teil("fehler");
        QFile::remove(ziel);
        if (vorhanden > 0) schreibe(ziel, klein);
        Takt takt = kurz(0.05);
        if (pfad == QLatin1String("haengt.bin")) takt.datenFrist = 2;
        Stand stand;
        QTEST(fehlerVon([&] {
                  Kern::abrufen(stand, adresse.isEmpty() ? server.basis() + pfad : adresse, ziel, 0,
                                "Datei laden", takt);
              }),
              "fehler");
        if (vorhanden > 0) QVERIFY(!QFile::exists(ziel));
    }

    void lokaleQuelle() {
        const QString quelle = schreibe(tmp.filePath("quelle/bild.img.xz"), klein);
        const QString ziel = schreibe(teil("lokal"), "alt");
        Stand stand;
        Kern::abrufen(stand, quelle, ziel, GETEILT, "Image laden", kurz(0.05));
        QCOMPARE(lies(ziel), klein);
        QVERIFY(stand.lesen().protokoll.isEmpty());
        QVERIFY(!fehlerVon([&] {
                     Kern::abrufen(stand, tmp.filePath("fehlt"), ziel, 0, "x", kurz(0.05));
                 }).isEmpty());
    }

    // The pieces of a ranged download cover the file exactly, each on its own connection.
    void geteiltVollstaendig() {
        const int verbindungenVorher = server.verbindungen();
        Stand stand;
        const QString ziel = schreibe(teil("geteilt"), "alter Inhalt");
        Kern::abrufen(stand, server.basis() + "gross.bin", ziel, GETEILT, "Image laden",
                      kurz(0.05));
        QCOMPARE(lies(ziel), gross);
        QList<QByteArray> erwartet;
        for (qint64 k = 0; k < 8; ++k)
            erwartet << "bytes=" + QByteArray::number(k * STUECK) + "-" +
                            QByteArray::number(std::min((k + 1) * STUECK, GETEILT) - 1);
        QList<QByteArray> bereiche = bereicheFuer(server, "gross.bin");
        std::sort(bereiche.begin(), bereiche.end(), [](const QByteArray& a, const QByteArray& b) {
            return a.mid(6).split('-')[0].toLongLong() < b.mid(6).split('-')[0].toLongLong();
        });
        QCOMPARE(bereiche, erwartet);
        QCOMPARE(server.verbindungen() - verbindungenVorher, 8);
        static const QRegularExpression schluss(
            QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  Image "
                           "laden: 8 Verbindungen, \\d+ MB/s$"));
        QVERIFY2(schluss.match(stand.lesen().protokoll.last()).hasMatch(),
                 qPrintable(stand.lesen().protokoll.last()));
    }

    void geteiltStueckBrichtAbUndSetztFort() {
        server.datei("halbstueck.bin", gross);
        const qint64 start = 3 * STUECK;
        server.stoerung("halbstueck.bin", Pruefserver::fehler(Art::HalbAbbrechen, 1, start));
        Stand stand;
        const QString ziel = teil("halbstueck");
        Kern::abrufen(stand, server.basis() + "halbstueck.bin", ziel, GETEILT, "Image laden",
                      kurz(0.05));
        QCOMPARE(lies(ziel), gross);
        QList<QByteArray> dieses;
        for (const QByteArray& b : bereicheFuer(server, "halbstueck.bin"))
            if (b.endsWith("-" + QByteArray::number(start + STUECK - 1))) dieses << b;
        QCOMPARE(dieses, (QList<QByteArray>{"bytes=" + QByteArray::number(start) + "-" +
                                                QByteArray::number(start + STUECK - 1),
                                            "bytes=" + QByteArray::number(start + STUECK / 2) +
                                                "-" + QByteArray::number(start + STUECK - 1)}));
    }

    void geteiltFehler_data() {
        QTest::addColumn<int>("art");
        QTest::addColumn<QString>("fehler");
        QTest::newRow("Bereich übergangen")
            << int(Art::GanzeDatei) << "Der Server liefert keine Teile (HTTP 200).";
        QTest::newRow("falscher Anfang")
            << int(Art::FalscherStart) << "Der Server liefert keine Teile (HTTP 206).";
        QTest::newRow("503") << int(Art::Status) << "Der Server liefert keine Teile (HTTP 503).";
        QTest::newRow("zu viel") << int(Art::ZuViel) << "Der Server liefert zu viel.";
    }

    // One piece that never succeeds fails the download after its fifth attempt.
    void geteiltFehler() {
        QFETCH(int, art);
        const QString pfad = QStringLiteral("fehler%1.bin").arg(art);
        server.datei(pfad, gross);
        // Every attempt of the third piece, also one that resumes inside it.
        Pruefserver::Stoerung s = Pruefserver::fehler(Art(art));
        s.bisEnde = 3 * STUECK - 1;
        server.stoerung(pfad, s);
        Stand stand;
        QTEST(fehlerVon([&] {
                  Kern::abrufen(stand, server.basis() + pfad, teil(pfad), GETEILT, "Image laden",
                                kurz(0.05));
              }),
              "fehler");
        int versuche = 0;
        for (const QByteArray& b : bereicheFuer(server, pfad))
            if (b.endsWith("-" + QByteArray::number(3 * STUECK - 1))) ++versuche;
        QCOMPARE(versuche, 5);
    }

    // A cancel ends downloads that would otherwise wait a whole minute: a
    // stalled stream, stalled pieces, and a failed piece asleep before its
    // next attempt.
    void abbruch_data() {
        QTest::addColumn<qint64>("groesse");
        QTest::addColumn<bool>("stueckFehlt");
        QTest::newRow("einzeln") << EINZELN << false;
        QTest::newRow("geteilt") << GETEILT << false;
        QTest::newRow("geteilt, ein Stück gescheitert") << GETEILT << true;
    }

    void abbruch() {
        QFETCH(qint64, groesse);
        QFETCH(bool, stueckFehlt);
        const QString pfad = QStringLiteral("abbruch%1%2.bin").arg(groesse).arg(stueckFehlt);
        server.datei(pfad, groesse == GETEILT ? gross : klein);
        if (stueckFehlt) server.stoerung(pfad, Pruefserver::fehler(Art::GanzeDatei, -1, 0));
        // Every other answer sends half its body and then nothing.
        server.stoerung(pfad, Pruefserver::fehler(Art::Haengen));
        Takt takt = kurz(0.05);
        takt.stueckPause = 60;
        static const QRegularExpression fortschritt(
            QStringLiteral("^\\d+ MB von 2 MB \u00b7 \\d+ MB/s$"));
        Stand stand;
        // Cancelled once the download is well under way.
        const auto unterwegs = [&] {
            if (groesse == EINZELN) return QFileInfo(teil(pfad)).size() >= EINZELN / 2;
            return bereicheFuer(server, pfad).size() >= 8 &&
                   fortschritt.match(stand.lesen().text).hasMatch();
        };
        QElapsedTimer uhr;
        std::thread abbrecher([&] {
            warteBis(unterwegs);
            uhr.start();
            stand.setzeAbbruch(true);
        });
        const QString fehler = fehlerVon([&] {
            Kern::abrufen(stand, server.basis() + pfad, teil(pfad), groesse, "Image laden", takt);
        });
        const qint64 dauer = uhr.elapsed();
        abbrecher.join();
        QCOMPARE(fehler, QStringLiteral("Abgebrochen."));
        // Far below the minute any of them would wait without the cancel.
        QVERIFY2(dauer < 30000, qPrintable(QString::number(dauer)));
        // The partial file of a single stream stays for the next run.
        if (groesse == EINZELN) QCOMPARE(QFileInfo(teil(pfad)).size(), EINZELN / 2);
        // A ranged download shows its pace every half second.
        if (groesse == GETEILT)
            QVERIFY2(fortschritt.match(stand.lesen().text).hasMatch(),
                     qPrintable(stand.lesen().text));
    }

    // A file whose size the list does not name ends at the ceiling, however
    // the server sends it, and before the disk falls below its reserve; its
    // partial file goes.
    void ohneGroesseBegrenzt_data() {
        QTest::addColumn<QString>("art");
        QTest::addColumn<qint64>("vorhanden");
        QTest::addColumn<bool>("platzKnapp");
        QTest::addColumn<QString>("fehler");
        const QString zuGross = "Der Server liefert mehr als 1 MB, und die Geräteliste nennt keine "
                                "Größe dafür. Bitte die Geräteliste berichtigen lassen.";
        QTest::newRow("endlos") << "endlos" << qint64(0) << false << zuGross;
        QTest::newRow("endlos beim Fortsetzen") << "endlos" << qint64(1000) << false << zuGross;
        QTest::newRow("zu groß angekündigt") << "gross" << qint64(0) << false << zuGross;
        QTest::newRow("genau an der Grenze") << "grenze" << qint64(0) << false << "";
        // A reserve larger than the whole disk: the first byte would break it.
        QTest::newRow("Reserve") << "grenze" << qint64(0) << true << "reserve";
    }

    void ohneGroesseBegrenzt() {
        QFETCH(QString, art);
        QFETCH(qint64, vorhanden);
        QFETCH(bool, platzKnapp);
        QFETCH(QString, fehler);
        constexpr qint64 grenze = 1048576;
        const QString pfad = QString::fromLatin1(QByteArray(QTest::currentDataTag()).toHex());
        const QByteArray inhalt = zufall(art == "endlos" ? 100000 : grenze + (art == "gross"), 9);
        server.datei(pfad, inhalt);
        if (art == "endlos") server.stoerung(pfad, Pruefserver::fehler(Art::Endlos));
        const QString ziel = schreibe(teil(pfad), inhalt.left(vorhanden));
        Kern::Ladegrenzen grenzen{.ohneGroesse = grenze};
        if (platzKnapp) {
            grenzen.reserve = QStorageInfo(tmp.path()).bytesTotal() + 1;
            fehler = QStringLiteral("Zu wenig Platz auf dem Mac: Beim Laden müssen mindestens %1 "
                                    "frei bleiben. Bitte Speicher freigeben und noch einmal "
                                    "starten.")
                         .arg(Kern::groesse(double(grenzen.reserve)));
        }
        Stand stand;
        QCOMPARE(fehlerVon([&] {
                     Kern::abrufen(stand, server.basis() + pfad, ziel, 0, "Datei laden", kurz(),
                                   grenzen);
                 }),
                 fehler);
        if (fehler.isEmpty())
            QCOMPARE(lies(ziel), inhalt);
        else
            QVERIFY(!QFile::exists(ziel));
    }

    // Behind a proxy named in the environment both kinds of download work:
    // the proxy alone knows the update server's name.
    void ueberDenProxyDerUmgebung_data() {
        QTest::addColumn<qint64>("groesse");
        QTest::addColumn<QString>("variable");
        QTest::newRow("einzeln") << EINZELN << "http_proxy";
        QTest::newRow("geteilt") << GETEILT << "http_proxy";
        QTest::newRow("einzeln, HTTP_PROXY") << EINZELN << "HTTP_PROXY";
    }

    void ueberDenProxyDerUmgebung() {
        QFETCH(qint64, groesse);
        QFETCH(QString, variable);
        const QByteArray& inhalt = groesse == GETEILT ? gross : klein;
        const QString name = groesse == GETEILT ? "gross.bin" : "klein.bin";
        const auto port = quint16(QUrl(server.basis()).port());
        Vermittler proxy({{QStringLiteral("update.invalid"), port}});
        const QString basis = QStringLiteral("http://update.invalid:%1/").arg(port);
        QTemporaryDir daten;
        const Programmlauf lauf =
            starte(QStringLiteral(TORVI_DATEIHOLER),
                   {basis, name, Testdaten::sha(inhalt), QString::number(groesse)},
                   proxyUmgebung(variable, proxy.adresse()) +
                       Umgebung{{"TORVIFLASH_ORDNER", daten.path()}},
                   {}, 120);
        QVERIFY2(lauf.ok(), qPrintable(lauf.meldung()));
        QCOMPARE(lies(letzteZeile(lauf.aus)), inhalt);
        const QStringList anfragen = proxy.anfragen();
        QCOMPARE(anfragen.size(), groesse == GETEILT ? 8 : 1);
        for (const QString& a : anfragen)
            QCOMPARE(a, "GET " + basis + name + " HTTP/1.1");
    }

    void nginx_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    // The real update server, also over HTTPS with a certificate the system trusts.
    void nginx() {
        QFETCH(bool, tls);
        schreibe(tmp.filePath("www/bild.img.xz"), gross);
        schreibe(tmp.filePath("www/klein.bin"), klein);
        Nginx nginx({tmp.filePath("www"), tls});
        if (!nginx.fehler().isEmpty()) QSKIP(qPrintable(nginx.fehler()));
        const QByteArray vorher = qgetenv("SSL_CERT_FILE");
        if (tls) qputenv("SSL_CERT_FILE", QFile::encodeName(nginx.caDatei()));
        const auto zurueck = qScopeGuard([&] { qputenv("SSL_CERT_FILE", vorher); });

        Stand stand;
        const QString ziel = teil(tls ? "tls" : "klar");
        Kern::abrufen(stand, nginx.basis() + "bild.img.xz", ziel, GETEILT, "Image laden",
                      kurz(0.05));
        QCOMPARE(lies(ziel), gross);
        QCOMPARE(nginx.verbindungen(), 8);
        Kern::abrufen(stand, nginx.basis() + "klein.bin", ziel, EINZELN, "Datei laden", kurz(0.05));
        QCOMPARE(lies(ziel), klein);
        QCOMPARE(Kern::bytes(nginx.basis() + "klein.bin"), klein);
        QCOMPARE(fehlerVon([&] { Kern::bytes(nginx.basis() + "fehlt"); }),
                 QStringLiteral("HTTP 404"));
    }

    void nginxFremdesZertifikat() {
        schreibe(tmp.filePath("www2/klein.bin"), klein);
        Nginx nginx({tmp.filePath("www2"), true});
        if (!nginx.fehler().isEmpty()) QSKIP(qPrintable(nginx.fehler()));
        // Without the test CA the certificate is refused and nothing is written.
        Stand stand;
        const QString ziel = teil("fremd");
        QFile::remove(ziel);
        QVERIFY(!fehlerVon([&] {
                     Kern::abrufen(stand, nginx.basis() + "klein.bin", ziel, EINZELN, "x",
                                   kurz(0.05));
                 }).isEmpty());
        QVERIFY(!QFile::exists(ziel));
    }
};

QTEST_GUILESS_MAIN(TestAbruf)
#include "tst_abruf.moc"
