#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <optional>

// What a card may hold after a power cut during a job: the card before it
// (`alt`, a used one), the new image (raw) and the boot files the job writes.
struct Kartenerwartung {
    QByteArray alt;
    QByteArray neu;
    // Name on the boot partition and bytes; null bytes: the job writes no such file.
    QList<QPair<QString, QByteArray>> startdateien;
};

// Judges card states: a card whose first MiB is zero, or that no firmware
// would start from (no partition table or FAT boot sector), is fine, and so
// is the card as it was before the job. Any other state is bootable and must
// be the new image exactly outside its boot partition; inside it every file
// of the image must be whole, and a boot file the box reads is either absent
// or exactly what the job wrote. The new image without the boot files yet is
// fine: that is the card between its proof and the boot files.
class Kartenrichter {
  public:
    explicit Kartenrichter(Kartenerwartung erwartung);

    // Empty when the fixture could not read the image's boot partition.
    QString fehler() const { return fehler_; }
    // Why the state is bootable and wrong; nothing when it is fine.
    std::optional<QString> falsch(const QByteArray& zustand);

  private:
    Kartenerwartung e_;
    qint64 startVon_ = 0; // the image's boot partition, in bytes
    qint64 startBis_ = 0;
    QList<QPair<QString, QByteArray>> imageDateien_;
    QHash<size_t, std::optional<QString>> startUrteile_; // by a hash of the boot partition
    QTemporaryDir ordner_;
    QString fehler_;

    std::optional<QString> startpartition(const QByteArray& zustand);
};

// Whether the card would start: an MBR whose first partition holds a FAT
// boot sector.
bool startbar(const QByteArray& karte);
