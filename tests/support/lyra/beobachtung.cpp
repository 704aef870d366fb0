#include "tests/support/lyra/beobachtung.h"

#include <atomic>
#include <thread>

QString Beobachtung::zeile() const {
    if (ende.fehler) return QStringLiteral("FEHLER: ") + *ende.fehler;
    if (ende.ergebnis)
        return QStringLiteral("ERGEBNIS: ") + ende.ergebnis->titel + QStringLiteral(" · ") +
               ende.ergebnis->text;
    return {};
}

bool Beobachtung::zeigte(const QString& schritt, const QString& text) const {
    for (const Anzeige& a : anzeigen)
        if (a.schritt == schritt && a.text == text) return true;
    return false;
}

bool Beobachtung::protokolliert(const QString& text) const {
    for (const QString& z : ende.protokoll)
        if (z.endsWith(QStringLiteral("  ") + text)) return true;
    return false;
}

Beobachtung beobachte(const std::function<void(Stand&)>& auftrag,
                      const std::function<void(Stand&, const StandBild&)>& zusehen) {
    Stand stand;
    std::atomic<bool> fertig = false;
    std::thread faden([&] {
        auftrag(stand);
        fertig = true;
    });
    Beobachtung b;
    const auto merke = [&] {
        const StandBild bild = stand.lesen();
        const Anzeige a{bild.schritt, bild.text, bild.prozent};
        if (b.anzeigen.isEmpty() || b.anzeigen.last() != a) b.anzeigen << a;
        if (zusehen) zusehen(stand, bild);
    };
    while (!fertig) {
        merke();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    faden.join();
    merke();
    b.ende = stand.lesen();
    return b;
}
