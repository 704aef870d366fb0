/*
 * Reads the kernel's mount table afresh on each call and turns its lines into records that can be
 * searched by device number. Lines without the expected fields are skipped, not reported.
 */
#include "platform/linux/einhaengetabelle.h"
#include "platform/linux/pfade.h"
#include "platform/linux/zeichenkette.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Ersatz {

namespace {

bool oktal(char c) {
    return c >= '0' && c <= '7';
}

// Blanks, tabs and backslashes arrive as octal escapes such as \040.
std::string entschluessle(const std::string& feld) {
    std::string klar;
    for (size_t i = 0; i < feld.size(); ++i) {
        // An escape is a backslash with three octal digits after it; anything else is copied as it
        // stands.
        if (feld[i] == '\\' && i + 3 < feld.size() && oktal(feld[i + 1]) && oktal(feld[i + 2]) &&
            oktal(feld[i + 3])) {
            // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            klar += char((feld[i + 1] - '0') * 64 + (feld[i + 2] - '0') * 8 + (feld[i + 3] - '0'));
            i += 3;
            continue;
        }
        klar += feld[i];
    }
    return klar;
}

std::optional<dev_t> nummern(const std::string& text) {
    const std::vector<std::string> teil = teile(text, ':');
    if (teil.size() != 2) return std::nullopt;
    return makedev(unsigned(alsZahl(teil[0]).value_or(0)), unsigned(alsZahl(teil[1]).value_or(0)));
}

} // namespace

std::vector<Einhaengung> einhaengungen() {
    std::vector<Einhaengung> tabelle;
    // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS…] - TYPE SOURCE SUPEROPTIONS
    for (const std::string& zeile : teile(inhalt("/proc/self/mountinfo"), '\n')) {
        const std::vector<std::string> felder = teile(zeile, ' ');
        size_t trenner = 0;
        // The number of tags varies, so type and source can only be found relative to the lone
        // dash.
        while (trenner < felder.size() && felder[trenner] != "-")
            ++trenner;
        if (felder.size() < 6 || trenner == felder.size() || trenner < 6 ||
            trenner + 2 >= felder.size())
            continue;
        const auto nummer = nummern(felder[2]);
        if (!nummer) continue;
        Einhaengung e;
        e.roh = *nummer;
        e.geraet = e.roh;
        e.wurzel = entschluessle(felder[3]);
        e.ort = entschluessle(felder[4]);
        e.typ = felder[trenner + 1];
        e.quelle = entschluessle(felder[trenner + 2]);
        // FUSE file systems carry an anonymous number; their source names the device.
        struct stat st;
        // stat follows links, and st_rdev is the number of the device itself; st_dev would be that
        // of the file system holding the device node.
        if (major(e.geraet) == 0 && e.quelle.starts_with("/dev/") &&
            ::stat(e.quelle.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            e.geraet = st.st_rdev;
        tabelle.push_back(e);
    }
    return tabelle;
}

std::optional<Einhaengung> einhaengungVon(dev_t geraet, const std::vector<Einhaengung>& tabelle) {
    // Asking for the root "/" passes over bind mounts of a subfolder, which show only part of the
    // volume.
    for (const Einhaengung& e : tabelle)
        if (e.geraet == geraet && e.wurzel == "/") return e;
    return std::nullopt;
}

// Covers fuseblk and subtypes such as fuse.fusefat, but not a bare "fuse".
bool istFuse(const Einhaengung& e) {
    return e.typ == "fuseblk" || e.typ.starts_with("fuse.");
}

} // namespace Ersatz
