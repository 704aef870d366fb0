#pragma once

#include <QList>
#include <QString>

namespace Ersatz {

// One USB device as the kernel lists it under bus/usb/devices.
struct UsbGeraet {
    QString name; // usb1, 1-2, 1-2.3
    int bus = 0;
    QList<int> anschluesse; // the port path: 1-2.3 is {2, 3}
    int hersteller = 0;     // idVendor
    int produkt = 0;        // idProduct
    int adresse = 0;
    QString herstellerName;
    QString produktName;
    QString seriennummer;
    int geschwindigkeit = 0; // Mbit/s
};

// All devices, hubs before what hangs on them.
QList<UsbGeraet> usbGeraete();

// The USB plane as ioreg prints it; with `eigenschaften` each device's
// properties, among them "idVendor" = N in decimal.
QString usbEbene(const QList<UsbGeraet>& geraete, bool eigenschaften);

} // namespace Ersatz
