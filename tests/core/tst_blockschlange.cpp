#include "core/blockschlange.h"
#include "core/fehler.h"

#include <QTest>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>

// Free buffers, the bounded queue and the ways their waits end.
class TestBlockschlange : public QObject {
    Q_OBJECT

  private slots:
    void reihenfolgeUndGrenze() {
        Blockschlange<int> s(2);
        QVERIFY(s.rein(1));
        QVERIFY(s.rein(2));
        // The third waits for room until the consumer takes one.
        auto dritter = std::async(std::launch::async, [&] { return s.rein(3); });
        QCOMPARE(s.raus(), std::optional<int>(1));
        QVERIFY(dritter.get());
        QCOMPARE(s.raus(), std::optional<int>(2));
        QCOMPARE(s.raus(), std::optional<int>(3));
    }

    // Each way of ending must free a producer waiting for room and a consumer
    // waiting for a value; what was queued comes out only after a close.
    void wartenEndet_data() {
        QTest::addColumn<QString>("art");
        QTest::addColumn<bool>("restKommt");
        QTest::newRow("geschlossen") << "schliessen" << true;
        QTest::newRow("gestoppt") << "stoppen" << false;
        QTest::newRow("Stopp-Anfrage des Fadens") << "anfrage" << true;
    }

    void wartenEndet() {
        QFETCH(QString, art);
        QFETCH(bool, restKommt);
        Blockschlange<int> voll(1);
        Blockschlange<int> leer(1);
        QVERIFY(voll.rein(7));
        HaltQuelle quelle;
        auto erzeuger = std::async(std::launch::async, [&] { return voll.rein(8, quelle.halt()); });
        auto verbraucher = std::async(std::launch::async, [&] { return leer.raus(quelle.halt()); });

        if (art == "schliessen") {
            voll.schliessen();
            leer.schliessen();
        } else if (art == "stoppen") {
            voll.stoppen();
            leer.stoppen();
        } else {
            quelle.anfordern();
        }
        QVERIFY(!erzeuger.get());
        QCOMPARE(verbraucher.get(), std::optional<int>());
        QCOMPARE(voll.raus(quelle.halt()), restKommt ? std::optional<int>(7) : std::nullopt);
        QCOMPARE(voll.leer(), art != "anfrage");
        // After a close or a stop nothing goes in any more.
        QCOMPARE(voll.rein(9), art == "anfrage");
    }

    void stoppenGibtDenGrundWeiter() {
        Blockschlange<int> s(4);
        s.pruefe();
        s.stoppen(std::make_exception_ptr(TFFehler(QStringLiteral("Karte weg."))));
        s.stoppen(std::make_exception_ptr(TFFehler(QStringLiteral("später"))));
        QVERIFY(s.gestoppt());
        QString text;
        try {
            s.pruefe();
        } catch (const TFFehler& f) {
            text = f.text;
        }
        QCOMPARE(text, QStringLiteral("Karte weg."));
    }

    void rausMitFristOhneWert() {
        Blockschlange<int> s(1);
        QCOMPARE(s.raus(std::chrono::milliseconds(5)), std::optional<int>());
        QVERIFY(!s.leer());
        QVERIFY(s.rein(4));
        QCOMPARE(s.raus(std::chrono::hours(1)), std::optional<int>(4));
    }

    void lagerGibtAusgerichteteBloecke() {
        Blocklager lager(2, 1000);
        QCOMPARE(lager.groesse(), size_t(1000));
        Block a = lager.nimm();
        Block b = lager.versuche();
        QVERIFY(a && b);
        QVERIFY(a.daten() != b.daten());
        QCOMPARE(reinterpret_cast<std::uintptr_t>(a.daten()) % 4096, std::uintptr_t(0));
        QCOMPARE(reinterpret_cast<std::uintptr_t>(b.daten()) % 4096, std::uintptr_t(0));
        std::memset(a.daten(), 1, 1000);
        QVERIFY(!lager.versuche());
        b = {};
        QVERIFY(lager.versuche());
    }

    // One block to two consumers: it is free again once both let it go, so
    // the producer waits for the slower one.
    void blockFuerZweiVerbraucher() {
        Blocklager lager(1, 64);
        Blockschlange<Block> schnell(2);
        Blockschlange<Block> langsam(2);
        {
            Block b = lager.nimm();
            QVERIFY(schnell.rein(b));
            QVERIFY(langsam.rein(b));
            QCOMPARE(b.teilhaber(), 3L);
        }
        auto erzeuger = std::async(std::launch::async, [&] { return bool(lager.nimm()); });
        QVERIFY(schnell.raus().has_value()); // taken and dropped at once
        QVERIFY(!lager.versuche());
        std::optional<Block> letzter = langsam.raus();
        QVERIFY(letzter && *letzter);
        letzter.reset();
        QVERIFY(erzeuger.get());
    }

    void gestoppteSchlangeGibtBloeckeZurueck() {
        Blocklager lager(2, 64);
        Blockschlange<Block> s(2);
        QVERIFY(s.rein(lager.nimm()));
        QVERIFY(s.rein(lager.nimm()));
        QVERIFY(!lager.versuche());
        s.stoppen();
        QVERIFY(lager.versuche());
    }

    void blockUeberlebtSeinLager() {
        Block b;
        {
            Blocklager lager(1, 4096);
            b = lager.nimm();
        }
        std::memset(b.daten(), 0x5a, 4096);
        QCOMPARE(b.daten()[4095], char(0x5a));
    }

    // A worker thread that waits for a block or a value ends with its owner.
    void fadenEndetMitSeinemBesitzer() {
        Blocklager lager(1, 64);
        Blockschlange<int> s(1);
        Block gehalten = lager.nimm();
        std::atomic_int ende = 0;
        {
            Faden wartetAufBlock([&](const Halt& halt) {
                if (!lager.nimm(halt)) ++ende;
            });
            Faden wartetAufWert([&](const Halt& halt) {
                while (s.raus(halt)) {
                }
                ++ende;
            });
        }
        QCOMPARE(ende.load(), 2);
    }
};

QTEST_GUILESS_MAIN(TestBlockschlange)
#include "tst_blockschlange.moc"
