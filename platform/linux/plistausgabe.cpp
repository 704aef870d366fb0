#include "platform/linux/plistausgabe.h"

#include <algorithm>
#include <cstdio>

namespace Ersatz {

PlistWert PlistWert::zahl(int64_t wert) {
    PlistWert w;
    w.art_ = Art::Zahl;
    w.zahl_ = wert;
    w.text_ = std::to_string(wert);
    return w;
}

PlistWert PlistWert::wahrheit(bool wert) {
    PlistWert w;
    w.art_ = Art::Wahrheit;
    w.zahl_ = wert ? 1 : 0;
    return w;
}

PlistWert PlistWert::liste(std::vector<PlistWert> werte) {
    PlistWert w;
    w.art_ = Art::Liste;
    w.werte_ = std::move(werte);
    return w;
}

PlistWert PlistWert::karte(std::vector<Eintrag> eintraege) {
    PlistWert w;
    w.art_ = Art::Karte;
    for (Eintrag& e : eintraege)
        w.setze(e.first, std::move(e.second));
    return w;
}

void PlistWert::setze(const std::string& schluessel, PlistWert wert) {
    for (Eintrag& e : eintraege_) {
        if (e.first == schluessel) {
            e.second = std::move(wert);
            return;
        }
    }
    eintraege_.emplace_back(schluessel, std::move(wert));
}

void PlistWert::haenge(PlistWert wert) {
    werte_.push_back(std::move(wert));
}

std::vector<PlistWert::Eintrag> PlistWert::eintraege() const {
    std::vector<Eintrag> sortiert = eintraege_;
    std::sort(sortiert.begin(), sortiert.end(),
              [](const Eintrag& a, const Eintrag& b) { return a.first < b.first; });
    return sortiert;
}

namespace {

// The length of the UTF-8 sequence at `i`, or 0 when the bytes there are none.
size_t folgeLaenge(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t laenge = 0;
    unsigned kleinst = 0;
    if (c >= 0xc2 && c <= 0xdf) {
        laenge = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        laenge = 3;
        kleinst = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        laenge = 4;
        kleinst = 0x10000;
    } else {
        return 0;
    }
    if (i + laenge > s.size()) return 0;
    unsigned wert = c & (0x7f >> laenge);
    for (size_t k = 1; k < laenge; ++k) {
        if ((b(i + k) & 0xc0) != 0x80) return 0;
        wert = (wert << 6) | (b(i + k) & 0x3f);
    }
    if (wert < kleinst || wert > 0x10ffff || (wert >= 0xd800 && wert <= 0xdfff)) return 0;
    return laenge;
}

// XML text: the three characters XML reserves escaped, and bytes that are no
// UTF-8 replaced by U+FFFD, as the program reads the list as UTF-8.
void fuegeText(std::string& aus, const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = folgeLaenge(text, i);
        if (n == 0) {
            aus += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        switch (text[i]) {
        case '&':
            aus += "&amp;";
            break;
        case '<':
            aus += "&lt;";
            break;
        case '>':
            aus += "&gt;";
            break;
        default:
            aus.append(text, i, n);
        }
        i += n;
    }
}

void fuege(std::string& aus, const PlistWert& wert, size_t tiefe) {
    const std::string einzug(tiefe, '\t');
    aus += einzug;
    switch (wert.art()) {
    case PlistWert::Art::Text:
        aus += "<string>";
        fuegeText(aus, wert.text());
        aus += "</string>\n";
        return;
    case PlistWert::Art::Zahl:
        aus += "<integer>" + wert.text() + "</integer>\n";
        return;
    case PlistWert::Art::Wahrheit:
        aus += wert.zahlWert() ? "<true/>\n" : "<false/>\n";
        return;
    case PlistWert::Art::Liste:
        if (wert.werte().empty()) {
            aus += "<array/>\n";
            return;
        }
        aus += "<array>\n";
        for (const PlistWert& w : wert.werte())
            fuege(aus, w, tiefe + 1);
        aus += einzug + "</array>\n";
        return;
    case PlistWert::Art::Karte: {
        const auto eintraege = wert.eintraege();
        if (eintraege.empty()) {
            aus += "<dict/>\n";
            return;
        }
        aus += "<dict>\n";
        for (const auto& [schluessel, w] : eintraege) {
            aus += einzug + "\t<key>";
            fuegeText(aus, schluessel);
            aus += "</key>\n";
            fuege(aus, w, tiefe + 1);
        }
        aus += einzug + "</dict>\n";
        return;
    }
    }
}

} // namespace

std::string alsPlist(const PlistWert& wurzel) {
    std::string aus = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    fuege(aus, wurzel, 0);
    aus += "</plist>\n";
    return aus;
}

void druckePlist(const PlistWert& wurzel) {
    const std::string aus = alsPlist(wurzel);
    std::fwrite(aus.data(), 1, aus.size(), stdout);
    std::fflush(stdout);
}

} // namespace Ersatz
