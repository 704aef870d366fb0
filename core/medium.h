#pragma once

#include <QString>
#include <QtGlobal>

// A removable disk offered as the target of an SD-card job.
struct Medium {
    QString disk; // whole-disk identifier without "/dev/"
    QString name;
    qint64 bytes = 0;
    QString kennung; // identity: disk|name|bytes|registry name|device tree path
    QString anzeige; // one line for the user
    bool schreibbar = true;

    bool operator==(const Medium&) const = default;
};

size_t qHash(const Medium& m, size_t seed = 0);
