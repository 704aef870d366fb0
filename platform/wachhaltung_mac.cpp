#include "platform/plattform.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

namespace Plattform {

// A power-management assertion against idle sleep; the system drops it when
// the process ends.
struct Wachhaltung::Griff {
    IOPMAssertionID kennung = kIOPMNullAssertionID;
};

Wachhaltung::Wachhaltung(const QString& zweck) : griff(std::make_unique<Griff>()) {
    const CFStringRef name = zweck.toCFString();
    const IOReturn r = IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep,
                                                   kIOPMAssertionLevelOn, name, &griff->kennung);
    CFRelease(name);
    if (r == kIOReturnSuccess) {
        art_ = QStringLiteral("IOPMAssertion");
    } else {
        griff->kennung = kIOPMNullAssertionID;
        grund_ = QStringLiteral("IOPMAssertionCreateWithName: 0x%1").arg(uint(r), 0, 16);
    }
}

Wachhaltung::~Wachhaltung() {
    if (griff->kennung != kIOPMNullAssertionID) IOPMAssertionRelease(griff->kennung);
}

} // namespace Plattform
