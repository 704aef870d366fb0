#pragma once

#include <QString>

// The text as one harmless line: a text from outside (device list, tools,
// arguments) can then neither start a line of its own, nor steer the
// terminal, nor turn the line's writing direction, nor cut a record short.
// Line breaks and tabs become a blank, every other control character U+FFFD.
QString ohneSteuerzeichen(const QString& text);

// The most characters of one log line; a board may print megabytes without a
// line end.
inline constexpr qsizetype TF_ZEILE = 4096;

// A log line: without control characters and cut after TF_ZEILE characters,
// with a visible note of how long it was.
QString protokollZeile(const QString& text);
