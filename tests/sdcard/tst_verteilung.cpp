#include "core/fd.h"
#include "sdcard/entpackung.h"
#include "sdcard/verteilung.h"
#include "tests/support/datenordner.h"
#include "tests/support/karten/testkarte.h"
#include "tests/support/testdaten.h"

#include <QTest>
#include <memory>
#include <vector>

namespace {

constexpr qint64 MiB = 1 << 20;

const QString PASST_NICHT = QStringLiteral(
    "Das Image passt nicht zur Prüfsumme der Geräteliste. Es wurde nichts Brauchbares "
    "geschrieben, bitte noch einmal starten.");

// How one card of the hand-over ended.
struct Kartenende {
    std::optional<QString> fehler;
    bool fertig = false;
};

} // namespace

// One decoding handed to several cards, each written on a thread of its own,
// as a job with several cards does it: every card gets the whole image, a
// card that drops out holds up none of the others, and a fault of the image
// leaves every card without a head.
class TestVerteilung : public QObject {
    Q_OBJECT

    Datenordner daten;
    QTemporaryDir ordner;
    QByteArray roh;
    QString sha;
    QHash<QString, QString> gepackt;

    // Writes the decoding of `art` onto `karten` side by side; `vorher`
    // runs once the hand-over exists, before any card takes a piece.
    template <typename Vorher>
    std::vector<Kartenende> verteile(const std::vector<std::unique_ptr<Testkarte>>& karten,
                                     const QString& art, const QString& pruefsumme, Vorher vorher) {
        Stand stand;
        Entpackung entpackung(stand, gepackt.value(art), roh.size());
        Verteilung verteilung(entpackung, karten.size(), roh.size(), pruefsumme);
        vorher(verteilung);
        std::vector<Kartenende> ende(karten.size());
        {
            std::vector<Faden> faeden;
            for (size_t k = 0; k < karten.size(); ++k)
                faeden.emplace_back([&, k] {
                    try {
                        const Fd fd(Kern::roh(karten[k]->disk()));
                        Blocklager lager(3, size_t(TF_BLOCK));
                        Image::schreibeKarte(
                            stand, verteilung.stuecke(k), fd.get(),
                            [&]() -> const Geschrieben& { return verteilung.bild(); }, lager,
                            pruefsumme, roh.size(), std::nullopt);
                        ende[k].fertig = true;
                    } catch (const TFFehler& f) {
                        ende[k].fehler = f.text;
                    }
                });
            for (Faden& f : faeden)
                f.warten();
        }
        return ende;
    }

    // Cards larger than the image, filled with a byte that no write leaves.
    static std::vector<std::unique_ptr<Testkarte>> karten(int anzahl) {
        std::vector<std::unique_ptr<Testkarte>> liste;
        for (int i = 0; i < anzahl; ++i)
            liste.push_back(std::make_unique<Testkarte>(
                Kartenwunsch{.bytes = 32 * MiB, .fuellung = char(0x77)}));
        return liste;
    }

  private slots:
    void initTestCase() {
        if (const auto grund = kartenFehlen()) QSKIP(qPrintable(*grund));
        // gunzip is a stand-in too; in this process it comes from the build tree.
        qputenv("TORVIFLASH_SYSTEM", TORVI_STANDINS);
        // Several blocks and a last one cut short, so that every card waits
        // for the decoder and for the others more than once.
        roh = bilddaten(20 * MiB + 4096 + 1000);
        sha = Testdaten::sha(roh);
        const QString bild = Testdaten::schreibe(ordner.filePath(QStringLiteral("bild")), roh);
        gepackt = {{QStringLiteral("xz"), packe(bild, QStringLiteral("xz"), true)},
                   {QStringLiteral("gzip"), packe(bild, QStringLiteral("gzip"))}};
        for (const QString& datei : std::as_const(gepackt))
            QVERIFY(QFile::exists(datei));
    }

    void jedeKarteBekommtDasGanzeImage_data() {
        QTest::addColumn<QString>("art");
        QTest::addColumn<int>("anzahl");
        QTest::newRow("xz in Blöcken, drei Karten") << "xz" << 3;
        QTest::newRow("gz, zwei Karten") << "gzip" << 2;
        QTest::newRow("xz, eine Karte") << "xz" << 1;
    }

    void jedeKarteBekommtDasGanzeImage() {
        QFETCH(QString, art);
        QFETCH(int, anzahl);
        const auto liste = karten(anzahl);
        for (const auto& k : liste)
            QVERIFY2(k->bereit(), qPrintable(k->fehler()));
        const auto ende = verteile(liste, art, sha, [](Verteilung&) {});
        for (size_t k = 0; k < liste.size(); ++k) {
            QVERIFY2(ende[k].fertig, qPrintable(ende[k].fehler.value_or(QString())));
            QVERIFY(liste[k]->lies(0, roh.size()) == roh);
        }
    }

    // A card whose queue is stopped ends with that reason and keeps its
    // head zero; the others are written whole, the decoder does not wait for it.
    void eineAusgefalleneKarteHaeltKeineAndere() {
        const auto liste = karten(3);
        for (const auto& k : liste)
            QVERIFY2(k->bereit(), qPrintable(k->fehler()));
        const QString grund = QStringLiteral("Die Karte wurde herausgezogen.");
        const auto ende = verteile(liste, QStringLiteral("xz"), sha, [&](Verteilung& v) {
            v.stuecke(1).stoppen(std::make_exception_ptr(TFFehler(grund)));
        });
        QCOMPARE(ende[1].fehler, std::optional<QString>(grund));
        QCOMPARE(liste[1]->lies(0, MiB), QByteArray(MiB, '\0'));
        for (size_t k : {size_t(0), size_t(2)}) {
            QVERIFY2(ende[k].fertig, qPrintable(ende[k].fehler.value_or(QString())));
            QVERIFY(liste[k]->lies(0, roh.size()) == roh);
        }
    }

    // An image that is not the listed one is found only after the last
    // piece: every card has it then, but none gets a head.
    void falschesImageLaesstJedeKarteOhneKopf() {
        const auto liste = karten(2);
        for (const auto& k : liste)
            QVERIFY2(k->bereit(), qPrintable(k->fehler()));
        const QString falsch = Testdaten::sha(roh + 'x');
        const auto ende = verteile(liste, QStringLiteral("xz"), falsch, [](Verteilung&) {});
        for (size_t k = 0; k < liste.size(); ++k) {
            QCOMPARE(ende[k].fehler, std::optional<QString>(PASST_NICHT));
            QCOMPARE(liste[k]->lies(0, MiB), QByteArray(MiB, '\0'));
        }
    }
};

QTEST_GUILESS_MAIN(TestVerteilung)
#include "tst_verteilung.moc"
