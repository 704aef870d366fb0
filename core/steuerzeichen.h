#pragma once

#include <QString>

// The text as one harmless line: a text from outside (device list, tools,
// arguments) can then neither start a line of its own, nor steer the
// terminal, nor cut a record short. Line breaks and tabs become a blank,
// every other control character U+FFFD.
QString ohneSteuerzeichen(const QString& text);
