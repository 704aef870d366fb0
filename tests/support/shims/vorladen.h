#pragma once

#include "tests/support/programmlauf.h"

#include <QString>

// The environment that loads the fault shim `shim` (TORVI_SHIM_…) into a
// program and aims it at the card `geraet` from byte `ab` on.
inline Umgebung mitShim(const QString& shim, const QString& geraet, qint64 ab) {
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    return {
        {QStringLiteral("LD_PRELOAD"), shim},
        {QStringLiteral("TORVI_SHIM_GERAET"), geraet},
        {QStringLiteral("TORVI_SHIM_AB"), QString::number(ab)},
        // A sanitizer build must accept a library loaded before its runtime.
        {QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                                             QStringLiteral("verify_asan_link_order=0")}};
}
