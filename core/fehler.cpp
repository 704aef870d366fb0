/*
 * A TFFehler yields its QString directly, so its sentence never passes through the local 8-bit
 * decoding.
 */
#include "core/fehler.h"

QString fehlerText(const std::exception& e) {
    if (const auto* tf = dynamic_cast<const TFFehler*>(&e)) return tf->text;
    return QString::fromLocal8Bit(e.what());
}
