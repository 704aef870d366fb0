#include "cli/prozessdaten.h"

#include <QStringDecoder>

namespace {

QString utf8(QByteArrayView bytes) {
    QStringDecoder dekoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return dekoder(bytes);
}

} // namespace

QStringList Prozessdaten::argumente(int argc, char** argv) {
    QStringList liste;
    for (int i = 0; i < argc; ++i)
        liste << utf8(argv[i]);
    return liste;
}

QString Prozessdaten::nimmGeheimnis(const char* name) {
    const QString wert = utf8(qgetenv(name));
    qunsetenv(name);
    return wert;
}
