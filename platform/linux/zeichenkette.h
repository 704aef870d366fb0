#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Small text helpers for the stand-ins without Qt; texts are UTF-8 bytes.
namespace Ersatz {

// Without white space at both ends.
std::string getrimmt(const std::string& text);
// Trimmed, and every run of white space inside made one blank.
std::string vereinfacht(const std::string& text);
// The parts between the separators, empty ones included.
std::vector<std::string> teile(const std::string& text, char trenner);
// The whole text as a whole number in the base; nothing for anything else.
std::optional<int64_t> alsZahl(const std::string& text, int basis = 10);

std::string klein(std::string text);
std::string gross(std::string text);

} // namespace Ersatz
