#pragma once

#include "tests/support/karten/boximage.h"

#include <QJsonObject>
#include <QString>

// A device list in a local folder, as TORVIFLASH_QUELLE reads it, with one SD
// entry "box" for the given image (its compressed file copied next to it).
QJsonObject sdEintrag(const Boximage& bild, const QString& art = QStringLiteral("sd"));
bool schreibeGeraeteliste(const QString& ordner, const QJsonArray& geraete);
bool legeImageAb(const QString& ordner, const Boximage& bild);
