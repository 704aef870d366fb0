#pragma once

#include <string>
#include <vector>

// Paths and folders for the stand-ins without Qt.
namespace Ersatz {

// Whether the path leads to something (links followed).
bool gibtEs(const std::string& pfad);
bool istOrdner(const std::string& pfad);
// The absolute path without links, "." or ".."; empty when it leads nowhere.
std::string echterPfad(const std::string& pfad);
// The last part of a path, and everything before it.
std::string dateiname(const std::string& pfad);
std::string ordnerVon(const std::string& pfad);

// Makes the folder and those above it that are missing (as mkdir -p).
void legeOrdnerAn(const std::string& pfad);

// The whole content of a file; empty when it cannot be read.
std::string inhalt(const std::string& pfad);

// The entries of a folder without "." and "..", sorted by name; empty when
// it cannot be read. `nurOrdner` keeps only folders (links followed).
std::vector<std::string> eintraege(const std::string& ordner, bool nurOrdner = false);

} // namespace Ersatz
