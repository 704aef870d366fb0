#pragma once

#include <cstdint>
#include <string>

namespace Ersatz {

// The root of the kernel's device tree: /sys, or TORVIFLASH_SYSFS for tests
// that bring a tree of their own.
std::string sysfs();

// False under a test tree: then no device is opened, changed or (un)mounted,
// since the tree's names and numbers may belong to other devices here.
bool echtesSystem();

// The first line of a small kernel file, trimmed; empty when it is missing.
std::string lies(const std::string& pfad);
int64_t liesZahl(const std::string& pfad, int64_t standard = 0);

} // namespace Ersatz
