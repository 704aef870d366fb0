#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The property lists the stand-ins print, the way macOS's tools print them.
namespace Ersatz {

// One value: text, whole number, boolean, list or dictionary.
class PlistWert {
  public:
    enum class Art { Text, Zahl, Wahrheit, Liste, Karte };
    using Eintrag = std::pair<std::string, PlistWert>;

    PlistWert() = default;
    PlistWert(std::string text) : text_(std::move(text)) {}
    PlistWert(const char* text) : text_(text) {}
    static PlistWert zahl(int64_t wert);
    static PlistWert wahrheit(bool wert);
    static PlistWert liste(std::vector<PlistWert> werte = {});
    static PlistWert karte(std::vector<Eintrag> eintraege = {});

    // Sets a key of a dictionary, replacing its value if it has one.
    void setze(const std::string& schluessel, PlistWert wert);
    // Appends to a list.
    void haenge(PlistWert wert);

    Art art() const { return art_; }
    // The text with its bytes as written; a number's decimal form.
    const std::string& text() const { return text_; }
    int64_t zahlWert() const { return zahl_; }
    const std::vector<PlistWert>& werte() const { return werte_; }
    // A dictionary's entries, sorted by key.
    std::vector<Eintrag> eintraege() const;

  private:
    Art art_ = Art::Text;
    std::string text_;
    int64_t zahl_ = 0;
    std::vector<PlistWert> werte_;
    std::vector<Eintrag> eintraege_;
};

// The dictionary as an XML property list.
std::string alsPlist(const PlistWert& wurzel);
// Prints it on standard output.
void druckePlist(const PlistWert& wurzel);

} // namespace Ersatz
