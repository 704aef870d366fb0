// ioreg: the USB devices, as the program looks for a Rockchip board.
#include "platform/linux/start.h"
#include "platform/linux/usbbaum.h"

#include <QRegularExpression>
#include <cstdio>

int main(int argc, char** argv) {
    return Ersatz::starte(
        argc, argv, QStringLiteral("ioreg -p IOUSB [-l] [-wN]"), [](const QStringList& a) {
            static const QRegularExpression breite(QStringLiteral("^-w[0-9]+$"));
            bool usb = false, eigenschaften = false;
            for (qsizetype i = 0; i < a.size(); ++i) {
                if (a[i] == QLatin1String("-p") && i + 1 < a.size() &&
                    a[i + 1] == QLatin1String("IOUSB"))
                    usb = true, ++i;
                else if (a[i] == QLatin1String("-l"))
                    eigenschaften = true;
                else if (!breite.match(a[i]).hasMatch())
                    throw Ersatz::Nutzungsfehler{};
            }
            if (!usb) throw Ersatz::Nutzungsfehler{};
            const QByteArray text = Ersatz::usbEbene(Ersatz::usbGeraete(), eigenschaften).toUtf8();
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            return 0;
        });
}
