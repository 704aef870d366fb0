#include "platform/linux/start.h"
#include "core/fehler.h"
#include "platform/plattform.h"

#include <QFile>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>

namespace Ersatz {

namespace {

void schreibe(FILE* ziel, const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), ziel);
    std::fflush(ziel);
}

} // namespace

void meldung(const QString& text) {
    schreibe(stderr, text);
}

void ausgabe(const QString& text) {
    schreibe(stdout, text);
}

QString grund(int fehlerNummer) {
    return Plattform::fehlertext(fehlerNummer);
}

int starte(int argc, char** argv, const QString& nutzung,
           const std::function<int(const QStringList&)>& lauf) {
    // File names inside archives and volume labels are UTF-8.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
    QStringList argumente;
    for (int i = 1; i < argc; ++i)
        argumente << QFile::decodeName(argv[i]);
    try {
        return lauf(argumente);
    } catch (const Nutzungsfehler&) {
        meldung(QStringLiteral("Aufruf: ") + nutzung);
        return 2;
    } catch (const std::exception& e) {
        meldung(fehlerText(e));
        return 1;
    }
}

} // namespace Ersatz
