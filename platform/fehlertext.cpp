#include "platform/plattform.h"
#include "platform/systemfehler.h"

QString Plattform::fehlertext(int nummer) {
    return QString::fromLocal8Bit(systemfehler(nummer));
}
