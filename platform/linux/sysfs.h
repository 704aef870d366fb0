#pragma once

#include <QString>

namespace Ersatz {

// The root of the kernel's device tree: /sys, or TORVIFLASH_SYSFS for tests
// that bring a tree of their own.
QString sysfs();

// False under a test tree: then no device is opened, changed or (un)mounted,
// since the tree's names and numbers may belong to other devices here.
bool echtesSystem();

// The first line of a small kernel file, trimmed; empty when it is missing.
QString lies(const QString& pfad);
qint64 liesZahl(const QString& pfad, qint64 standard = 0);

} // namespace Ersatz
