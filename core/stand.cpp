#include "core/stand.h"

#include "core/core.h"
#include "core/datum.h"
#include "core/fehler.h"

#include <QDateTime>
#include <cstdio>

void Stand::schritt(const QString& name, const QString& text, double prozent) {
    bool neu = false;
    {
        std::lock_guard lock(sperre);
        neu = name != schritt_;
        schritt_ = name;
        text_ = text;
        prozent_ = prozent;
    }
    if (neu) log(name);
}

Stand::Stand() : konsole_(Einstellungen::konsole()) {}

Stand::Stand(bool konsole) : konsole_(konsole) {}

Stand::Stand(Stand& oben, const QString& vorsatz)
    : konsole_(false), oben_(&oben), vorsatz_(vorsatz) {}

void Stand::log(const QString& zeile) {
    if (oben_) {
        oben_->log(vorsatz_ + zeile);
        return;
    }
    const QString mitZeit = tf(QStringLiteral("HH:mm:ss")).text(QDateTime::currentDateTime()) +
                            QStringLiteral("  ") + protokollZeile(zeile);
    {
        std::lock_guard lock(sperre);
        protokoll_.append(mitZeit);
    }
    if (konsole_) {
        // One write per line, so lines of several threads never interleave.
        const QByteArray ausgabe = mitZeit.toUtf8() + '\n';
        std::fwrite(ausgabe.constData(), 1, size_t(ausgabe.size()), stdout);
        std::fflush(stdout);
    }
    Kern::protokollAnhaengen(mitZeit);
}

void Stand::pruefeAbbruch() const {
    if (abbruch()) throw TFFehler(QStringLiteral("Abgebrochen."));
}

StandBild Stand::lesen() const {
    std::lock_guard lock(sperre);
    return {schritt_, text_, prozent_, fertig_, fehler_, ergebnis_, protokoll_, karten_};
}

bool Stand::ruhe(double sekunden) const {
    return Kern::ruhe(sekunden, [this] { return abbruch(); });
}

bool Stand::abbruch() const {
    {
        std::lock_guard lock(sperre);
        if (abbruch_) return true;
    }
    return oben_ && oben_->abbruch();
}

void Stand::setzeAbbruch(bool wert) {
    std::lock_guard lock(sperre);
    abbruch_ = wert;
}

bool Stand::fertig() const {
    std::lock_guard lock(sperre);
    return fertig_;
}

void Stand::setzeFertig(bool wert) {
    std::lock_guard lock(sperre);
    fertig_ = wert;
}

std::optional<QString> Stand::fehler() const {
    std::lock_guard lock(sperre);
    return fehler_;
}

void Stand::setzeFehler(const std::optional<QString>& wert) {
    std::lock_guard lock(sperre);
    fehler_ = wert;
}

std::optional<Ergebnis> Stand::ergebnis() const {
    std::lock_guard lock(sperre);
    return ergebnis_;
}

void Stand::setzeErgebnis(const std::optional<Ergebnis>& wert) {
    std::lock_guard lock(sperre);
    ergebnis_ = wert;
}

void Stand::setzeKarte(const Kartenausgang& ausgang) {
    std::lock_guard lock(sperre);
    for (Kartenausgang& k : karten_)
        if (k.disk == ausgang.disk) {
            k = ausgang;
            return;
        }
    karten_.append(ausgang);
}
