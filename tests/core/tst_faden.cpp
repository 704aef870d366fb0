#include "core/faden.h"

#include <QTest>
#include <atomic>
#include <future>
#include <vector>

// The stop request and the thread that ends with its owner: every wait ends
// when asked, whenever the request comes, and nothing waits for ever.
class TestFaden : public QObject {
    Q_OBJECT

  private slots:
    // A request before the wait, and one during it, both end the wait; the
    // condition that never came is what the wait reports.
    void anfrageBeendetWarten_data() {
        QTest::addColumn<bool>("vorher");
        QTest::newRow("vor dem Warten") << true;
        QTest::newRow("während des Wartens") << false;
    }

    void anfrageBeendetWarten() {
        QFETCH(bool, vorher);
        HaltQuelle quelle;
        std::mutex sperre;
        std::condition_variable_any cv;
        std::promise<void> wartet;
        if (vorher) quelle.anfordern();
        auto warten = std::async(std::launch::async, [&] {
            std::unique_lock lock(sperre);
            const Halt halt = quelle.halt();
            bool gemeldet = false;
            return halt.warte(cv, lock, [&] {
                // The first check runs under the lock just before the wait:
                // the request may come from here on.
                if (!gemeldet) wartet.set_value();
                gemeldet = true;
                return false;
            });
        });
        wartet.get_future().wait();
        if (!vorher) quelle.anfordern();
        QCOMPARE(warten.get(), false);
        QVERIFY(quelle.halt().angefordert());
    }

    // The condition wins over the request when both hold; without a
    // request a deadline ends the wait.
    void bedingungUndFrist() {
        HaltQuelle quelle;
        std::mutex sperre;
        std::condition_variable_any cv;
        std::unique_lock lock(sperre);
        QVERIFY(!quelle.halt().warteHoechstens(cv, lock, std::chrono::milliseconds(1),
                                               [] { return false; }));
        quelle.anfordern();
        QVERIFY(quelle.halt().warte(cv, lock, [] { return true; }));
        QVERIFY(lock.owns_lock());
        // A Halt that belongs to no request never asks.
        QVERIFY(!Halt().angefordert());
        QVERIFY(Halt().warte(cv, lock, [] { return true; }));
    }

    // Many waiters on one condition while the request comes at any moment:
    // every one ends, none is woken twice into a freed waiter.
    void vieleWartendeEnden() {
        for (int runde = 0; runde < 200; ++runde) {
            HaltQuelle quelle;
            std::mutex sperre;
            std::condition_variable_any cv;
            std::atomic_int beendet = 0;
            {
                std::vector<Faden> faeden;
                for (int i = 0; i < 4; ++i)
                    faeden.emplace_back([&, halt = quelle.halt()] {
                        // Each waits several times, so that the request meets
                        // waits that begin and end around it.
                        for (int k = 0; k < 3; ++k) {
                            std::unique_lock lock(sperre);
                            halt.warteHoechstens(cv, lock, std::chrono::microseconds(50),
                                                 [] { return false; });
                        }
                        std::unique_lock lock(sperre);
                        halt.warte(cv, lock, [] { return false; });
                        ++beendet;
                    });
                quelle.anfordern();
            }
            QCOMPARE(beendet.load(), 4);
        }
    }

    // The owner going away asks its thread to stop and waits for it; a thread
    // that does not take the Halt simply runs to its end.
    void fadenEndetMitBesitzer() {
        std::promise<void> gestartet;
        std::atomic_bool schleifeZuEnde = false;
        std::atomic_bool ohneHaltFertig = false;
        {
            Faden schleife([&](const Halt& halt) {
                gestartet.set_value();
                while (!halt.angefordert()) {
                }
                schleifeZuEnde = true;
            });
            Faden ohneHalt([&] { ohneHaltFertig = true; });
            Faden verschoben = std::move(schleife);
            QVERIFY(!schleife.laeuft());
            QVERIFY(verschoben.laeuft());
            gestartet.get_future().wait();
        }
        QVERIFY(schleifeZuEnde);
        QVERIFY(ohneHaltFertig);
    }
};

QTEST_GUILESS_MAIN(TestFaden)
#include "tst_faden.moc"
