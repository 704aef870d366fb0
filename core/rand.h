#pragma once

#include <QString>

// The text without leading and trailing blanks and tabs. Other white space
// stays: a WLAN or media name may well end in it.
QString ohneRand(const QString& text);
