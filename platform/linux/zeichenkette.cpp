#include "platform/linux/zeichenkette.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace Ersatz {

namespace {

bool leer(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::string getrimmt(const std::string& text) {
    const auto anfang = std::find_if_not(text.begin(), text.end(), leer);
    const auto ende = std::find_if_not(text.rbegin(), text.rend(), leer).base();
    return anfang < ende ? std::string(anfang, ende) : std::string();
}

std::string vereinfacht(const std::string& text) {
    std::string ergebnis;
    bool luecke = false;
    for (const char c : getrimmt(text)) {
        if (leer(c)) {
            luecke = true;
            continue;
        }
        if (luecke) ergebnis += ' ';
        luecke = false;
        ergebnis += c;
    }
    return ergebnis;
}

std::vector<std::string> teile(const std::string& text, char trenner) {
    std::vector<std::string> teile;
    std::string::size_type anfang = 0;
    for (;;) {
        const auto stelle = text.find(trenner, anfang);
        teile.push_back(text.substr(anfang, stelle - anfang));
        if (stelle == std::string::npos) return teile;
        anfang = stelle + 1;
    }
}

std::optional<int64_t> alsZahl(const std::string& text, int basis) {
    if (text.empty() || leer(text.front())) return std::nullopt;
    char* ende = nullptr;
    errno = 0;
    const long long wert = std::strtoll(text.c_str(), &ende, basis);
    if (errno != 0 || ende != text.c_str() + text.size()) return std::nullopt;
    return int64_t(wert);
}

std::string klein(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string gross(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

} // namespace Ersatz
